#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace stovrin::json_text {

// Writes the one-line text form used for request bodies and the settings file: ", " between members and
// elements, ": " after member names, and every character outside printable ASCII as a lower-case \uXXXX
// escape (surrogate pairs above U+FFFF). The result is pure ASCII.
std::string write(const nlohmann::ordered_json& value);

} // namespace stovrin::json_text
