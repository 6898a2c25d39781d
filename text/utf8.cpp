/*
 * Decodes and encodes UTF-8 one code point at a time, without shared state. The backward step, the
 * validity scan, the replacing copy and the prefix cut all rest on decode_one, so they agree on
 * what is ill-formed. It reports a length of at least 1 even on failure, which is what keeps the
 * forward loops moving. It reads the first byte unchecked, so its input must not be empty.
 */
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>

namespace stovrin::text::utf8 {

Step decode_one(std::string_view text) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    // The range of the second byte narrows for some leads; that is what rules out overlong forms, surrogates
    // and values above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall to the last branch with stray
    // continuation bytes and F5 upwards, each consumed singly.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if (k >= text.size()) {
            return {std::nullopt, k};
        }
        const std::uint8_t b = at(k);
        if (b < low || b > high) {
            // The offending byte is left out of the length, so it is decoded afresh: E2 82 41
            // fails with length 2, and 41 is then read as a letter.
            return {std::nullopt, k};
        }
        low = 0x80;
        high = 0xBF;
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, extra + 1};
}

// Needs `end` greater than `floor`. It backs over at most three continuation bytes to a possible
// lead, then decodes forward from there.
StepBack decode_before(std::string_view text, std::size_t end, std::size_t floor) {
    std::size_t start = end - 1;
    while (start > floor && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const Step step = decode_one(text.substr(start, end - start));
    // The sequence must end exactly at `end`: for 41 80 the decoder stops after 41 with length 1,
    // not 2, so 80 stands alone as ill-formed.
    if (step.code_point && step.length == end - start) {
        return {step.code_point, start};
    }
    return {std::nullopt, end - 1};
}

std::optional<std::size_t> first_invalid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = decode_one(text.substr(i));
        if (!step.code_point) {
            return i;
        }
        i += step.length;
    }
    return std::nullopt;
}

std::string decode_replacing(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = decode_one(text.substr(i));
        if (step.code_point) {
            out.append(text.substr(i, step.length));
        } else {
            // One bad byte can become three here, so the result may outgrow the reserved size.
            append(out, 0xFFFD);
        }
        i += step.length;
    }
    return out;
}

// An ill-formed subpart counts as one towards `count`, and a well-formed sequence is never split.
std::string_view prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        i += decode_one(text.substr(i)).length;
    }
    return text.substr(0, i);
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string replace_controls(std::string text) {
    // Testing single bytes is enough, since every byte of a multi-byte sequence is 0x80 or above.
    const auto control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    const auto first = std::find_if(text.begin(), text.end(), control);
    if (first == text.end()) {
        return text;
    }
    std::string out(text.begin(), first);
    for (auto c = first; c != text.end(); ++c) {
        if (control(*c)) {
            append(out, 0xFFFD);
        } else {
            out += *c;
        }
    }
    return out;
}

} // namespace stovrin::text::utf8
