#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace stovrin::providers::json_text {

// How write() puts a character outside ASCII.
enum class NonAscii {
    // As a \uXXXX escape: the result is pure ASCII. Request bodies.
    Escaped,
    // As its UTF-8 bytes, but for control characters and the line and paragraph separators (U+0080..U+009F,
    // U+2028, U+2029), which stay escaped so that the text is one line. A letter outside ASCII then takes two to
    // four bytes instead of six or twelve. The settings file.
    Utf8,
};

// Writes the one-line text form used for request bodies and the settings file: ", " between members and
// elements, ": " after member names, and every ASCII control character and DEL as a lower-case \uXXXX escape
// (or its short form, as \n); other characters outside printable ASCII as `non_ascii` says, escapes above U+FFFF
// as surrogate pairs. Ill-formed UTF-8 in a string is written as U+FFFD.
// It recurses once per level of nesting, as copying and comparing a value do: see MAX_DEPTH.
std::string write(const nlohmann::ordered_json& value, NonAscii non_ascii = NonAscii::Escaped);

// The deepest nesting of arrays and objects that the program reads from outside (the settings file, an error
// body). The JSON library parses any depth without recursion, but copying, comparing and writing the value
// recurse once per level, so a deeper text could exhaust the stack of the thread that handles it.
inline constexpr std::size_t MAX_DEPTH = 512;

// Whether `text` opens more than `limit` arrays and objects inside one another; brackets inside strings do not
// count. Exact for JSON text; any other text only needs to be scanned without harm, as the parse rejects it.
bool nested_deeper_than(std::string_view text, std::size_t limit = MAX_DEPTH);

} // namespace stovrin::providers::json_text
