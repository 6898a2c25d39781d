#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace stovrin::providers::json_shape {

// The parts of a JSON text that a reader takes in. A value at a place that a shape describes is kept: a string,
// number, boolean or null as it is, an object with the members its shape names (read with their own shapes), an
// array with its elements read with the element shape. An object or array whose shape names nothing in it is kept
// empty, so that it still has its type and a reader fails on it as it would on the whole value. Everything else is
// parsed and dropped at once.
struct Shape {
    struct Member {
        std::string_view name;
        const Shape* shape;
    };
    std::vector<Member> members{};
    const Shape* elements = nullptr;
    // Takes each element of an array here once it is read, to add it or fold it into what the array holds; without
    // one, every element is appended.
    void (*add)(nlohmann::json& array, nlohmann::json&& element) = nullptr;
    // Everything under a value here is kept, at any depth.
    bool whole = false;
};

// A value kept as it is: a string, number, boolean or null, or an empty object or array.
extern const Shape VALUE;
// A value kept with everything in it.
extern const Shape WHOLE;

// Reads what `shape` keeps of a JSON text, with the values and numbers' types that parsing the whole text gives.
// Reading a JSON text holds what is kept, a bit per open object or array and one string being decoded: a body of
// any size and depth costs at most its size again besides what is kept. A text that is not JSON (or one spelt in a
// way the scanner leaves to the library, such as a byte order mark) is read again by the JSON library, which holds
// its longest token twice while it reads; it throws the library's own parse_error (or its out_of_range for a number
// too large), with the message that parsing the whole text gives, or with `throws` false gives a discarded value.
// Kept strings have their C0 control characters other than tab, line feed and carriage return replaced by U+FFFD.
nlohmann::json read(std::string_view text, const Shape& shape, bool throws = true);

} // namespace stovrin::providers::json_shape
