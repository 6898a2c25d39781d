#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stovrin::text::utf8 {

// One step of strict UTF-8 decoding: the code point at the start of a text, or none when the bytes there are
// not a well-formed sequence (overlong forms, surrogates and values above U+10FFFF included). `length` is the
// number of bytes that make up the code point, or of the maximal ill-formed subpart that one U+FFFD replaces.
struct Step {
    std::optional<char32_t> code_point;
    std::size_t length;
};
Step decode_one(std::string_view text); // text must not be empty

// One step back: the well-formed code point that ends at `end`, starting no earlier than `floor`, and where it
// starts; when the bytes just before `end` end no well-formed sequence, none and `end - 1`, so that a walk back
// takes an ill-formed byte alone. `end` must be greater than `floor`.
struct StepBack {
    std::optional<char32_t> code_point;
    std::size_t start;
};
StepBack decode_before(std::string_view text, std::size_t end, std::size_t floor = 0);

// Offset of the first ill-formed byte sequence, or none when the whole text is well-formed UTF-8.
std::optional<std::size_t> first_invalid(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string decode_replacing(std::string_view text);

// The first `count` code points of well-formed UTF-8 text (all of it when it is shorter).
std::string_view prefix(std::string_view text, std::size_t count);

void append(std::string& out, char32_t code_point);

// The text with every C0 control character other than tab, line feed and carriage return (U+0000 among them)
// replaced by U+FFFD: what the program shows, copies or saves holds none, and a message holds no U+0000 to end it.
// Returns the same string when there is nothing to replace.
std::string replace_controls(std::string text);

} // namespace stovrin::text::utf8
