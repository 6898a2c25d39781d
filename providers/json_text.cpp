/*
 * Writes a JSON value as one line of text and, separately, measures how deeply a raw JSON text
 * nests without parsing it. One output string is handed down through write_value, which calls
 * itself for nested arrays and objects and sends member names as well as string values through
 * write_string, so both are escaped alike. nested_deeper_than shares nothing with the writer and
 * keeps only a counter and two flags, so it can run on a text before any parse.
 */
#include "providers/json_text.h"

#include "text/utf8.h"

#include <cstdint>

namespace stovrin::providers::json_text {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// `unit` must fit in 16 bits, as only its low four hex digits are written: 0x2028 gives 2, 0, 2, 8
// at shifts 12, 8, 4, 0.
void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += HEX[(unit >> shift) & 0xF];
    }
}

bool stays_escaped(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void write_string(std::string& out, const std::string& s, NonAscii non_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Strings built in code are not checked by the JSON library, so ill-formed UTF-8 can reach here. It is
        // written as U+FFFD: decoded loosely, an overlong form would pass as ASCII and a surrogate would be
        // written on its own.
        const text::utf8::Step step = text::utf8::decode_one(std::string_view(s).substr(i));
        const std::uint32_t cp = step.code_point.value_or(0xFFFD);
        i += step.length;
        // A character with a short form is finished here, and `continue` moves on to the next one,
        // `i` being already past it.
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        // DEL fails this test and the next, so it reaches the last branch with the remaining C0
        // controls.
        if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp > 0x7F && non_ascii == NonAscii::Utf8 && !stays_escaped(cp)) {
            text::utf8::append(out, cp);
        } else if (cp > 0xFFFF) {
            // U+1F600 leaves v = 0xF600; its upper bits, 0x3D, give D83D and its low ten, 0x200,
            // give DE00.
            const std::uint32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

void write_value(std::string& out, const nlohmann::ordered_json& value, NonAscii non_ascii) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
        out += '{';
        bool first = true;
        // An ordered_json yields its members in insertion order, so the text keeps the order in
        // which the value was built.
        for (const auto& [name, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            write_string(out, name, non_ascii);
            out += ": ";
            write_value(out, member, non_ascii);
        }
        out += '}';
        break;
    }
    case nlohmann::ordered_json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            write_value(out, element, non_ascii);
        }
        out += ']';
        break;
    }
    case nlohmann::ordered_json::value_t::string:
        write_string(out, value.get_ref<const std::string&>(), non_ascii);
        break;
    default:
        // Numbers, booleans and null: the library's own shortest round-trip form is already ASCII.
        out += value.dump();
        break;
    }
}

} // namespace

std::string write(const nlohmann::ordered_json& value, NonAscii non_ascii) {
    std::string out;
    write_value(out, value, non_ascii);
    return out;
}

bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string, while the quote after an escaped backslash does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // With a limit of 2, "[[],[]]" passes and "[[[" returns true at its third bracket,
            // leaving the rest unscanned.
            if (++depth > limit) {
                return true;
            }
            break;
        case ']':
        case '}':
            // A stray closing bracket is ignored, as the unsigned depth would otherwise wrap
            // round.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace stovrin::providers::json_text
