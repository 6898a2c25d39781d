// `_read_error` on any status code, reason phrase and body bytes. The input is "<code>\n<reason>\n<body>": the
// code in decimal, then the reason (a status line holds no line break), then the body; without the second line
// break the body could not be read.
#include "fuzz_check.h"
#include "providers/chat_clients.h"
#include "text/utf8.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using stovrin::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::size_t code_end = input.find('\n');
    if (code_end == std::string_view::npos) {
        return -1;
    }
    int code = 0;
    const char* const code_last = input.data() + code_end;
    const auto [end, failure] = std::from_chars(input.data(), code_last, code);
    if (failure != std::errc() || end != code_last) {
        return -1;
    }
    const std::string_view rest = input.substr(code_end + 1);
    const std::size_t reason_end = rest.find('\n');
    const std::string_view reason = rest.substr(0, reason_end);
    std::optional<std::string> body;
    if (reason_end != std::string_view::npos) {
        body = std::string(rest.substr(reason_end + 1));
    }

    std::string message;
    try {
        message = stovrin::providers::_read_error(code, reason, body);
    } catch (...) {
        require(false, "_read_error does not throw");
    }
    require(message.starts_with("HTTP " + std::to_string(code) + ": "), "the message starts with \"HTTP {code}: \"");
    require(!stovrin::text::utf8::first_invalid(message),
            "the message is well-formed UTF-8, never cut inside a character");
    require(stovrin::text::utf8::replace_controls(message) == message,
            "the message holds no C0 control character but tab, line feed and carriage return");
    return 0;
}
