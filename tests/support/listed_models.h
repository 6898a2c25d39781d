#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stovrin::test {

// The id at place `i` of a long list of models: one or two characters, so that hundreds of thousands of them fit
// in one reply (8 MiB); every second one starts with "g" ("a", "ga", "b", "gb", ...).
inline std::string listed_id(std::size_t i) {
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
    const char letter = LETTERS[(i / 2) % LETTERS.size()];
    return i % 2 == 0 ? std::string(1, letter) : std::string("g") + letter;
}

// `count` entries {"<member>":"<id>"} from place `first` on, separated by commas and nothing else.
inline std::string listed_entries(std::size_t count, std::string_view member, std::size_t first = 0) {
    std::string text;
    text.reserve(count * (member.size() + 9));
    for (std::size_t i = first; i < first + count; ++i) {
        text += i == first ? "{\"" : ",{\"";
        text += member;
        text += "\":\"";
        text += listed_id(i);
        text += "\"}";
    }
    return text;
}

// A whole list in each service's shape; Anthropic's is one page of a list that goes on when `has_more`.
inline std::string openai_list(std::size_t count) {
    return "{\"object\":\"list\",\"data\":[" + listed_entries(count, "id") + "]}";
}
inline std::string anthropic_page(std::size_t count, std::size_t first, bool has_more) {
    return "{\"data\":[" + listed_entries(count, "id", first) + "],\"has_more\":" + (has_more ? "true" : "false") +
           ",\"first_id\":\"" + listed_id(first) + "\",\"last_id\":\"" + listed_id(first + count - 1) + "\"}";
}
inline std::string ollama_list(std::size_t count) {
    return "{\"models\":[" + listed_entries(count, "name") + "]}";
}

} // namespace stovrin::test
