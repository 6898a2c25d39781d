#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace stovrin::providers {

// Loads libcurl and sets it up, once; every request calls it first. Safe to call more than once and from any
// thread.
void global_init();

// The idle limit of one request: it bounds connecting (TLS included) and each single wait for data, not the
// whole exchange.
struct ClientLimits {
    std::chrono::milliseconds idle;
};
inline constexpr ClientLimits CLOUD_LIMITS{std::chrono::seconds(120)};
inline constexpr ClientLimits OLLAMA_LIMITS{std::chrono::seconds(300)};

inline constexpr std::string_view ANTHROPIC_ROOT = "https://api.anthropic.com";
inline constexpr std::string_view OPENAI_ROOT = "https://api.openai.com";
inline constexpr std::string_view OLLAMA_ROOT = "http://127.0.0.1:11434";

// Each client sends one chat request on a connection of its own and returns the reply text unchanged. An error
// status or a request that could not be delivered throws std::runtime_error with the text the user sees; a
// failure after delivery passes in the words of the layer that failed (see providers/errors.h). A base URL that
// does not start with http:// or https:// and name a host, or an API key with a control character, is refused
// before any connection is made; a reply larger than providers/http_post.h allows is cut off.
std::string request_anthropic(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                              const std::string& user_text, const std::optional<std::string>& base_url = std::nullopt,
                              std::optional<ClientLimits> limits = std::nullopt);
std::string request_openai(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                           const std::string& user_text, const std::optional<std::string>& base_url = std::nullopt,
                           std::optional<ClientLimits> limits = std::nullopt);
std::string request_ollama(const std::string& model, const std::string& system_prompt, const std::string& user_text,
                           const std::optional<std::string>& base_url = std::nullopt,
                           std::optional<ClientLimits> limits = std::nullopt);

// The message for an error status; `body` is nullopt when the body could not be read.
std::string _read_error(int code, std::string_view reason, const std::optional<std::string>& body);

// The base URL without its trailing "/" characters (or the default root when there is none) followed by `path`.
std::string _endpoint_url(std::string_view default_root, std::string_view path,
                          const std::optional<std::string>& base_url);

} // namespace stovrin::providers
