// The JSON text form on any value the JSON library parses, and on strings built in code from arbitrary bytes.
#include "fuzz_check.h"
#include "providers/json_text.h"
#include "text/utf8.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using stovrin::fuzz::printable_ascii;
using stovrin::fuzz::require;

// The written text is one line of printable ASCII that reads back as `expected` and, written again, gives the
// same bytes. The settings file's form, with UTF-8 for the characters outside ASCII, is never longer and does the
// same.
void check_text_form(const Json& value, const Json& expected) {
    using stovrin::providers::json_text::NonAscii;
    const std::string text = stovrin::providers::json_text::write(value);
    require(printable_ascii(text), "the text is one line of printable ASCII");
    const Json back = Json::parse(text, nullptr, false);
    require(!back.is_discarded(), "the text is JSON");
    require(back == expected, "the text reads back as the value written");
    require(stovrin::providers::json_text::write(back) == text, "writing the value read back gives the same bytes");

    const std::string utf8 = stovrin::providers::json_text::write(value, NonAscii::Utf8);
    require(utf8.size() <= text.size(), "the UTF-8 form is never longer than the escaped one");
    require(!stovrin::text::utf8::first_invalid(utf8), "the UTF-8 form is well-formed UTF-8");
    const Json utf8_back = Json::parse(utf8, nullptr, false);
    require(!utf8_back.is_discarded() && utf8_back == expected, "the UTF-8 form reads back as the value written");
    require(stovrin::providers::json_text::write(utf8_back, NonAscii::Utf8) == utf8,
            "writing the value read back in the UTF-8 form gives the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Values nested past the limit are never read by the program (and would exhaust the stack here).
    const Json parsed = stovrin::providers::json_text::nested_deeper_than(bytes) ? Json(Json::value_t::discarded)
                                                                                 : Json::parse(bytes, nullptr, false);
    if (!parsed.is_discarded()) {
        check_text_form(parsed, parsed);
    }

    // Strings built in code have not been checked by the JSON library: ill-formed UTF-8 in a member name or a
    // value reads back as U+FFFD.
    Json built = Json::object();
    built[bytes] = bytes;
    const std::string replaced = stovrin::text::utf8::decode_replacing(bytes);
    Json expected = Json::object();
    expected[replaced] = replaced;
    check_text_form(built, expected);
    return 0;
}
