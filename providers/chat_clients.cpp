#include "providers/chat_clients.h"

#include "providers/curl_library.h"
#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/json_text.h"
#include "providers/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace stovrin::providers {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t ERROR_TEXT_LIMIT = 500;
constexpr std::size_t QUOTED_REPLY_LIMIT = 200;
constexpr std::string_view OLLAMA_HINT = "\n\nIs Ollama running? Start it with: ollama serve";

ordered_json message(std::string_view role, const std::string& content) {
    return ordered_json{{"role", std::string(role)}, {"content", content}};
}

// A line break in a header value would end the header and start another one of the caller's choosing, and
// the other control characters have no place in a key either: C0, DEL and C1 (U+0080..U+009F, the only UTF-8
// sequences that start C2 80..C2 9F). The key itself must not appear in the message.
void check_header_value(const std::string& value) {
    const auto byte = [&](std::size_t i) { return i < value.size() ? static_cast<unsigned char>(value[i]) : 0x20; };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool c1 = byte(i) == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F;
        if (byte(i) < 0x20 || byte(i) == 0x7F || c1) {
            throw std::runtime_error("The API key contains a control character (such as a line break) and cannot be "
                                     "sent.");
        }
    }
}

[[noreturn]] void throw_untranslated(const HttpExchange& x) {
    if (x.timed_out) {
        throw TimeoutError(x.error);
    }
    throw TransferError(x.error);
}

// Sends one request and returns the body of a success reply as well-formed UTF-8; every other outcome throws.
// `example_root` is the client's default root, shown as an example when the base URL cannot be sent.
std::string exchange(const std::string& url, const std::vector<std::string>& headers, const ordered_json& body,
                     ClientLimits limits, std::string_view example_root, std::string_view connection_hint) {
    global_init();
    const HttpExchange x = http_post(url, headers, json_text::write(body), limits.idle);
    // Not the URL itself: it may carry a user name and password.
    if (x.url_refused) {
        throw std::runtime_error("Connection failed: The base URL must start with http:// or https:// and name a "
                                 "host, for example " +
                                 std::string(example_root) + std::string(connection_hint));
    }
    if (x.status != 0 && (x.status < 200 || x.status > 299)) {
        throw std::runtime_error(_read_error(static_cast<int>(x.status), x.reason,
                                             x.complete ? std::optional<std::string>(x.body) : std::nullopt));
    }
    if (x.status == 0 && !x.delivered) {
        throw std::runtime_error("Connection failed: " + x.error + std::string(connection_hint));
    }
    if (!x.complete) {
        throw_untranslated(x);
    }
    if (const auto bad = utf8::first_invalid(x.body)) {
        throw UnicodeDecodeError("The reply is not valid UTF-8: byte " + std::to_string(*bad) +
                                 " starts an invalid sequence");
    }
    return x.body;
}

bool contains_text(const json& array, std::string_view text) {
    return std::any_of(array.begin(), array.end(),
                       [&](const json& e) { return e.is_string() && e.get_ref<const std::string&>() == text; });
}

std::string first_chars(std::string_view text) {
    return std::string(utf8::prefix(text, ERROR_TEXT_LIMIT));
}

// The JSON library's parse error ends in "last read: '<token>'", optionally followed by "; expected <what>", and
// the token can be most of the reply (an unterminated string, say): a long one is cut to its first characters.
// None when there is nothing to cut.
std::optional<json::parse_error> shortened(const json::parse_error& e) {
    constexpr std::string_view LAST_READ = "; last read: '";
    constexpr std::string_view EXPECTED = "'; expected ";
    constexpr std::size_t LONGEST_ENDING = 64; // "'; expected " and the longest name of what was expected
    const std::string_view what = e.what();
    const auto head_end = what.find(": ");
    const auto token_start = what.find(LAST_READ);
    if (head_end == std::string_view::npos || token_start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = what.substr(token_start + LAST_READ.size());
    // The ending is looked for only near the end, where it is; the token may hold the same characters.
    std::size_t token_end = rest.size();
    if (const auto expected = rest.rfind(EXPECTED);
        expected != std::string_view::npos && rest.size() - expected <= LONGEST_ENDING) {
        token_end = expected;
    } else if (rest.ends_with('\'')) {
        token_end = rest.size() - 1;
    }
    const std::string_view token = rest.substr(0, token_end);
    const std::string_view kept = utf8::prefix(token, QUOTED_REPLY_LIMIT);
    if (kept.size() == token.size()) {
        return std::nullopt;
    }
    // The head ("[json.exception.parse_error.101] parse error at ...: ") is the library's to write again; it
    // can only give the position as a byte offset.
    const std::string_view description = what.substr(head_end + 2, token_start + LAST_READ.size() - head_end - 2);
    return json::parse_error::create(
        e.id, e.byte, std::string(description) + std::string(kept) + "\u2026" + std::string(rest.substr(token_end)),
        nullptr);
}

// A success reply read as JSON; a parse error keeps its kind, with the part that quotes the reply kept short.
json parse_reply(const std::string& reply) {
    try {
        return json::parse(reply);
    } catch (const json::parse_error& e) {
        if (auto shorter = shortened(e)) {
            throw *std::move(shorter);
        }
        throw;
    }
}

} // namespace

void global_init() {
    static_cast<void>(curl_library());
}

std::string _endpoint_url(std::string_view default_root, std::string_view path,
                          const std::optional<std::string>& base_url) {
    std::string_view root = default_root;
    if (base_url && !base_url->empty()) {
        root = *base_url;
        while (!root.empty() && root.back() == '/') {
            root.remove_suffix(1);
        }
    }
    return std::string(root) + std::string(path);
}

std::string request_anthropic(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                              const std::string& user_text, const std::optional<std::string>& base_url,
                              std::optional<ClientLimits> limits) {
    check_header_value(api_key);
    const ordered_json body{{"model", model},
                            {"max_tokens", 4096},
                            {"system", system_prompt},
                            {"messages", ordered_json::array({message("user", user_text)})}};
    const std::string reply =
        exchange(_endpoint_url(ANTHROPIC_ROOT, "/v1/messages", base_url),
                 {"Content-Type: application/json", "x-api-key: " + api_key, "anthropic-version: 2023-06-01"}, body,
                 limits.value_or(CLOUD_LIMITS), ANTHROPIC_ROOT, {});
    return parse_reply(reply).at("content").at(0).at("text").get<std::string>();
}

std::string request_openai(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                           const std::string& user_text, const std::optional<std::string>& base_url,
                           std::optional<ClientLimits> limits) {
    check_header_value(api_key);
    const ordered_json body{
        {"model", model},
        {"max_tokens", 4096},
        {"messages", ordered_json::array({message("system", system_prompt), message("user", user_text)})}};
    const std::string reply = exchange(_endpoint_url(OPENAI_ROOT, "/v1/chat/completions", base_url),
                                       {"Content-Type: application/json", "Authorization: Bearer " + api_key}, body,
                                       limits.value_or(CLOUD_LIMITS), OPENAI_ROOT, {});
    return parse_reply(reply).at("choices").at(0).at("message").at("content").get<std::string>();
}

std::string request_ollama(const std::string& model, const std::string& system_prompt, const std::string& user_text,
                           const std::optional<std::string>& base_url, std::optional<ClientLimits> limits) {
    const ordered_json body{
        {"model", model},
        {"stream", false},
        {"messages", ordered_json::array({message("system", system_prompt), message("user", user_text)})}};
    const std::string reply =
        exchange(_endpoint_url(OLLAMA_ROOT, "/api/chat", base_url), {"Content-Type: application/json"}, body,
                 limits.value_or(OLLAMA_LIMITS), OLLAMA_ROOT, OLLAMA_HINT);
    return parse_reply(reply).at("message").at("content").get<std::string>();
}

std::string _read_error(int code, std::string_view reason, const std::optional<std::string>& body) {
    const std::string lead = "HTTP " + std::to_string(code) + ": ";
    const std::string short_form = lead + utf8::decode_replacing(reason);
    if (!body) {
        return short_form;
    }
    const std::string text = utf8::decode_replacing(*body);
    // A body nested past the limit is taken as text: writing out a "message" that deep would overflow the
    // worker's stack.
    const json parsed =
        json_text::nested_deeper_than(text) ? json(json::value_t::discarded) : json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return lead + first_chars(text);
    }
    if (parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error == parsed.end()) {
            return lead + first_chars(text);
        }
        if (error->is_object()) {
            const auto message_member = error->find("message");
            if (message_member == error->end()) {
                return lead + text;
            }
            return lead + (message_member->is_string() ? message_member->get<std::string>() : message_member->dump());
        }
        if (error->is_string()) {
            return lead + error->get<std::string>();
        }
        if (error->is_array()) {
            return contains_text(*error, "message") ? short_form : lead + first_chars(text);
        }
        return short_form;
    }
    if (parsed.is_array()) {
        return contains_text(parsed, "error") ? short_form : lead + first_chars(text);
    }
    if (parsed.is_string()) {
        return parsed.get_ref<const std::string&>().find("error") != std::string::npos ? short_form
                                                                                       : lead + first_chars(text);
    }
    return short_form;
}

} // namespace stovrin::providers
