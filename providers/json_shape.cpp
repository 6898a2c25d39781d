#include "providers/json_shape.h"

#include "text/utf8.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stovrin::providers::json_shape {
namespace {

using nlohmann::json;

// The JSON library's parser hands each value over as it comes (its SAX interface); this keeps what the shape asks
// for. The library itself holds only the current token and a bit per level of nesting.
class ShapedReader final {
public:
    ShapedReader(const Shape& shape, bool throws) : _shape(&shape), _throws(throws) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(value); }
    bool string(std::string& value) {
        // Taken from the parser, which starts its next token afresh.
        return place() == nullptr || put(text::utf8::replace_controls(std::move(value)));
    }
    bool binary(json::binary_t&) { return true; } // not in a JSON text
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (_skipped > 0) {
            return true;
        }
        Open& object = _open.back();
        object.next = nullptr;
        if (object.shape->whole) {
            object.next = object.shape;
        } else {
            for (const Shape::Member& member : object.shape->members) {
                if (member.name == name) {
                    object.next = member.shape;
                    break;
                }
            }
        }
        if (object.next != nullptr) {
            object.name = std::move(name);
        }
        return true;
    }

    // The parser calls this with the exception's own type, which is thrown as the whole-text parse throws it.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (_throws) {
            throw error;
        }
        _failed = true;
        return false;
    }

    json result() && { return _failed ? json(json::value_t::discarded) : std::move(_result); }

private:
    // An object or array being kept.
    struct Open {
        json value{};
        const Shape* shape = nullptr;
        const Shape* next = nullptr; // an object's: the shape of the member whose name came last, null to drop it
        std::string name{};          // an object's: that member's name
    };

    // The shape of the value that comes next, null when it is dropped.
    const Shape* place() const {
        if (_skipped > 0) {
            return nullptr;
        }
        if (_open.empty()) {
            return _shape;
        }
        const Open& parent = _open.back();
        if (parent.value.is_object()) {
            return parent.next;
        }
        return parent.shape->whole ? parent.shape : parent.shape->elements;
    }

    template <typename Value> bool scalar(Value value) { return place() == nullptr || put(json(value)); }

    // Hands a value that is kept to its place.
    bool put(json&& value) {
        if (_open.empty()) {
            _result = std::move(value);
            return true;
        }
        Open& parent = _open.back();
        if (parent.value.is_object()) {
            // A repeated name keeps its last value, as the library's own parse does.
            parent.value[parent.name] = std::move(value);
        } else if (parent.shape->add != nullptr && !parent.shape->whole) {
            parent.shape->add(parent.value, std::move(value));
        } else {
            parent.value.push_back(std::move(value));
        }
        return true;
    }

    bool open(json::value_t type) {
        const Shape* shape = place();
        if (shape == nullptr) {
            ++_skipped;
        } else {
            _open.push_back({.value = json(type), .shape = shape});
        }
        return true;
    }

    bool close() {
        if (_skipped > 0) {
            --_skipped;
            return true;
        }
        json value = std::move(_open.back().value);
        _open.pop_back();
        return put(std::move(value));
    }

    const Shape* _shape;
    bool _throws;
    bool _failed = false;
    json _result;
    std::vector<Open> _open;
    // How deep the parser is inside a value that is dropped.
    std::size_t _skipped = 0;
};

// Reads a JSON text without the library's lexer, which holds each token twice over (as written, for its messages,
// and as read) and grows both as it goes, so that a reply of one long string costs four to five times its size.
// This one decodes each string once, into a string reserved to its written length, keeps a bit per open object or
// array, and hands the values to the reader as the library's parser does. It takes only what the library takes, and
// the same way; at anything else it gives up, and the library reads the text and fails in its own words.
class Scanner final {
public:
    explicit Scanner(std::string_view text) : _text(text) {}

    bool read(ShapedReader& reader) {
        std::vector<bool> arrays; // the objects and arrays open, true for an array
        std::string token;
        for (;;) {
            skip_space();
            if (at_end()) {
                return false;
            }
            // A value, and whether it ended there: an object or array that opens and holds something does not.
            bool ended = true;
            switch (_text[_pos]) {
            case '{':
                ++_pos;
                reader.start_object(UNKNOWN_SIZE);
                skip_space();
                if (next_is('}')) {
                    reader.end_object();
                } else {
                    arrays.push_back(false);
                    if (!member_name(reader, token)) {
                        return false;
                    }
                    ended = false;
                }
                break;
            case '[':
                ++_pos;
                reader.start_array(UNKNOWN_SIZE);
                skip_space();
                if (next_is(']')) {
                    reader.end_array();
                } else {
                    arrays.push_back(true);
                    ended = false;
                }
                break;
            case '"':
                if (!string(token)) {
                    return false;
                }
                reader.string(token);
                break;
            case 't':
            case 'f':
            case 'n':
                if (!literal(reader)) {
                    return false;
                }
                break;
            default:
                if (!number(reader)) {
                    return false;
                }
                break;
            }
            // After a value: what it ends, then on to the next value.
            while (ended) {
                skip_space();
                if (arrays.empty()) {
                    return at_end();
                }
                if (next_is(',')) {
                    if (!arrays.back() && !member_name(reader, token)) {
                        return false;
                    }
                    ended = false;
                } else if (next_is(arrays.back() ? ']' : '}')) {
                    if (arrays.back()) {
                        reader.end_array();
                    } else {
                        reader.end_object();
                    }
                    arrays.pop_back();
                } else {
                    return false;
                }
            }
        }
    }

private:
    static constexpr std::size_t UNKNOWN_SIZE = static_cast<std::size_t>(-1);

    bool at_end() const { return _pos >= _text.size(); }

    // Takes the character `c` when it comes next.
    bool next_is(char c) {
        if (at_end() || _text[_pos] != c) {
            return false;
        }
        ++_pos;
        return true;
    }

    void skip_space() {
        while (!at_end() && (_text[_pos] == ' ' || _text[_pos] == '\t' || _text[_pos] == '\n' || _text[_pos] == '\r')) {
            ++_pos;
        }
    }

    // A member's name and the colon after it.
    bool member_name(ShapedReader& reader, std::string& token) {
        skip_space();
        if (at_end() || _text[_pos] != '"' || !string(token)) {
            return false;
        }
        reader.key(token);
        skip_space();
        return next_is(':');
    }

    bool literal(ShapedReader& reader) {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (_text.substr(_pos, word.size()) == word) {
                _pos += word.size();
                if (word == "null") {
                    reader.null();
                } else {
                    reader.boolean(word == "true");
                }
                return true;
            }
        }
        return false;
    }

    // A number as the library reads it: an integer that fits as one, else a finite double.
    bool number(ShapedReader& reader) {
        const auto digits = [&] {
            const std::size_t start = _pos;
            while (!at_end() && _text[_pos] >= '0' && _text[_pos] <= '9') {
                ++_pos;
            }
            return _pos > start;
        };
        const std::size_t start = _pos;
        static_cast<void>(next_is('-'));
        if (next_is('0')) {
            // No more digits may follow a leading zero; the next value's check refuses them.
        } else if (!digits()) {
            return false;
        }
        bool integer = true;
        if (next_is('.')) {
            integer = false;
            if (!digits()) {
                return false;
            }
        }
        if (next_is('e') || next_is('E')) {
            integer = false;
            if (!next_is('+')) {
                static_cast<void>(next_is('-'));
            }
            if (!digits()) {
                return false;
            }
        }
        const char* const first = _text.data() + start;
        const char* const last = _text.data() + _pos;
        if (integer && *first == '-') {
            json::number_integer_t value = 0;
            if (const auto [end, failure] = std::from_chars(first, last, value);
                failure == std::errc() && end == last) {
                return reader.number_integer(value);
            }
        } else if (integer) {
            json::number_unsigned_t value = 0;
            if (const auto [end, failure] = std::from_chars(first, last, value);
                failure == std::errc() && end == last) {
                return reader.number_unsigned(value);
            }
        }
        // An integer too large for its type is read as a double, as the library reads it.
        json::number_float_t value = 0;
        const auto [end, failure] = std::from_chars(first, last, value);
        if (failure != std::errc() || end != last || !std::isfinite(value)) {
            return false;
        }
        return reader.number_float(value, std::string());
    }

    // Four hexadecimal digits of a \u escape.
    std::optional<char32_t> unit(std::size_t& i, std::size_t end) const {
        if (end - i < 4) {
            return std::nullopt;
        }
        char32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k, ++i) {
            const char c = _text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    // The escape at `i`, before `end`, appended to `out`.
    bool escape(std::size_t& i, std::size_t end, std::string& out) const {
        if (end - i < 2) {
            return false;
        }
        const char kind = _text[i + 1];
        i += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out += kind;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::optional<char32_t> code_point = unit(i, end);
        if (!code_point || (*code_point >= 0xDC00 && *code_point <= 0xDFFF)) {
            return false;
        }
        if (*code_point >= 0xD800 && *code_point <= 0xDBFF) {
            if (end - i < 2 || _text[i] != '\\' || _text[i + 1] != 'u') {
                return false;
            }
            i += 2;
            const std::optional<char32_t> low = unit(i, end);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return false;
            }
            code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        text::utf8::append(out, *code_point);
        return true;
    }

    // The string that starts at the current quote, decoded into `out`.
    bool string(std::string& out) {
        // The closing quote is the first that no backslash escapes; no byte of a multi-byte character is one.
        std::size_t end = _pos + 1;
        while (end < _text.size() && _text[end] != '"') {
            end += _text[end] == '\\' ? 2 : 1;
        }
        if (end >= _text.size()) {
            return false;
        }
        out.clear();
        out.reserve(end - _pos - 1);
        std::size_t i = _pos + 1;
        while (i < end) {
            const auto byte = static_cast<unsigned char>(_text[i]);
            if (byte == '\\') {
                if (!escape(i, end, out)) {
                    return false;
                }
            } else if (byte < 0x20) {
                return false;
            } else if (byte < 0x80) {
                out += static_cast<char>(byte);
                ++i;
            } else {
                const text::utf8::Step step = text::utf8::decode_one(_text.substr(i, end - i));
                if (!step.code_point) {
                    return false;
                }
                out.append(_text.substr(i, step.length));
                i += step.length;
            }
        }
        _pos = end + 1;
        return true;
    }

    std::string_view _text;
    std::size_t _pos = 0;
};

} // namespace

const Shape VALUE{};
const Shape WHOLE{.whole = true};

nlohmann::json read(std::string_view text, const Shape& shape, bool throws) {
    {
        ShapedReader reader(shape, throws);
        if (Scanner(text).read(reader)) {
            return std::move(reader).result();
        }
    }
    // A text the scanner is not sure of, what it kept of it gone: the library reads it, and fails where it fails.
    ShapedReader reader(shape, throws);
    json::sax_parse(text, &reader);
    return std::move(reader).result();
}

} // namespace stovrin::providers::json_shape
