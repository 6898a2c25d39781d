#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace stovrin::providers::json_text {

// Writes the one-line text form used for request bodies and the settings file: ", " between members and
// elements, ": " after member names, and every character outside printable ASCII as a lower-case \uXXXX
// escape (surrogate pairs above U+FFFF). The result is pure ASCII.
// It recurses once per level of nesting, as copying and comparing a value do: see MAX_DEPTH.
std::string write(const nlohmann::ordered_json& value);

// The deepest nesting of arrays and objects that the program reads from outside (the settings file, an error
// body). The JSON library parses any depth without recursion, but copying, comparing and writing the value
// recurse once per level, so a deeper text could exhaust the stack of the thread that handles it.
inline constexpr std::size_t MAX_DEPTH = 512;

// Whether `text` opens more than `limit` arrays and objects inside one another; brackets inside strings do not
// count. Exact for JSON text; any other text only needs to be scanned without harm, as the parse rejects it.
bool nested_deeper_than(std::string_view text, std::size_t limit = MAX_DEPTH);

} // namespace stovrin::providers::json_text
