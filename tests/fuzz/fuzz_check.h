#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace stovrin::fuzz {

// A property that failed ends the run as a crash, so that libFuzzer keeps the input that broke it.
inline void require(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
        std::abort();
    }
}

// Every byte is printable ASCII, U+0020 to U+007E: no line break, no control character, nothing above.
inline bool printable_ascii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

} // namespace stovrin::fuzz
