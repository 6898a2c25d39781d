#pragma once

#include <string>
#include <string_view>

namespace stovrin::text {

// The program's one definition of white space: U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. All of them lie in the BMP, so a UTF-16 code
// unit can be tested on its own.
constexpr bool is_white_space(char32_t c) {
    if (c <= 0x20) {
        return (c >= 0x09 && c <= 0x0D) || c >= 0x1C;
    }
    if (c < 0x85) {
        return false;
    }
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// White space at which a text may be cut or a line broken: all of it but the no-break spaces (U+00A0, U+2007,
// U+202F), which hold their neighbours together.
constexpr bool is_break_space(char32_t c) {
    return is_white_space(c) && c != 0xA0 && c != 0x2007 && c != 0x202F;
}

// UTF-8 text without the white space at its ends; an ill-formed byte is not white space.
std::string_view strip(std::string_view utf8);

} // namespace stovrin::text
