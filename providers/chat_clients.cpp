#include "providers/chat_clients.h"

#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/json_text.h"
#include "providers/utf8.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace stovrin::providers {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t ERROR_TEXT_LIMIT = 500;
constexpr std::string_view OLLAMA_HINT = "\n\nIs Ollama running? Start it with: ollama serve";

ordered_json message(std::string_view role, const std::string& content) {
    return ordered_json{{"role", std::string(role)}, {"content", content}};
}

// A line break in a header value would end the header and start another one of the caller's choosing; the
// key itself must not appear in the message.
void check_header_value(const std::string& value) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw std::runtime_error("The API key contains a line break or a NUL character and cannot be sent.");
    }
}

[[noreturn]] void throw_untranslated(const HttpExchange& x) {
    if (x.timed_out) {
        throw TimeoutError(x.error);
    }
    throw TransferError(x.error);
}

// Sends one request and returns the body of a success reply as well-formed UTF-8; every other outcome throws.
std::string exchange(const std::string& url, const std::vector<std::string>& headers, const ordered_json& body,
                     ClientLimits limits, std::string_view connection_hint) {
    global_init();
    const HttpExchange x = http_post(url, headers, json_text::write(body), limits.idle);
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

} // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
                 limits.value_or(CLOUD_LIMITS), {});
    return json::parse(reply).at("content").at(0).at("text").get<std::string>();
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
                                       limits.value_or(CLOUD_LIMITS), {});
    return json::parse(reply).at("choices").at(0).at("message").at("content").get<std::string>();
}

std::string request_ollama(const std::string& model, const std::string& system_prompt, const std::string& user_text,
                           const std::optional<std::string>& base_url, std::optional<ClientLimits> limits) {
    const ordered_json body{
        {"model", model},
        {"stream", false},
        {"messages", ordered_json::array({message("system", system_prompt), message("user", user_text)})}};
    const std::string reply =
        exchange(_endpoint_url(OLLAMA_ROOT, "/api/chat", base_url), {"Content-Type: application/json"}, body,
                 limits.value_or(OLLAMA_LIMITS), OLLAMA_HINT);
    return json::parse(reply).at("message").at("content").get<std::string>();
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
