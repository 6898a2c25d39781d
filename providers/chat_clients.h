#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::providers {

class ServiceError;
namespace json_shape {
struct Shape;
}

// Loads libcurl and sets it up, once (a load that failed is tried again at the next call), ahead of the first
// request, which would otherwise load it itself. Safe to call more than once and from any thread.
void global_init();

// The limits of one request. `idle` bounds connecting (TLS included) and each single wait for data, not the whole
// exchange; `total`, where given, bounds the whole exchange, so that a server that sends a byte now and then cannot
// keep it going for ever. A chat request has no total limit: a long reply may take minutes to write.
struct ClientLimits {
    std::chrono::milliseconds idle;
    std::optional<std::chrono::milliseconds> total = std::nullopt;
};
inline constexpr ClientLimits CLOUD_LIMITS{std::chrono::seconds(120)};
inline constexpr ClientLimits OLLAMA_LIMITS{std::chrono::seconds(300)};

inline constexpr std::string_view ANTHROPIC_ROOT = "https://api.anthropic.com";
inline constexpr std::string_view OPENAI_ROOT = "https://api.openai.com";
inline constexpr std::string_view OLLAMA_ROOT = "http://127.0.0.1:11434";
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// What a chat request brings back: the reply text, and whether the model stopped at its length limit (Anthropic's
// "stop_reason" "max_tokens" or "model_context_window_exceeded", OpenAI's "finish_reason" "length", Ollama's
// "done_reason" "length"), in which case the text is the beginning of a longer reply.
struct ChatReply {
    std::string text;
    bool cut_at_limit = false;

    bool operator==(const ChatReply&) const = default;
};

// The length limit that a request asks for: "max_tokens" in the first form of every client, and
// "max_completion_tokens" for an OpenAI model that refuses "max_tokens". That second form counts the model's
// reasoning as well as its reply, and a model reasons at its default effort for several times the reply's
// length, so it is given far more room; the service bills only what is used.
inline constexpr int MAX_TOKENS = 4096;
inline constexpr int MAX_COMPLETION_TOKENS = 25000;

// Each client sends one chat request on a connection of its own and returns the reply. An error status or a
// request that could not be delivered throws std::runtime_error with the text the user sees (ServiceError for an
// error status); a failure after delivery passes in the words of the layer that failed (see providers/errors.h).
// A reply that holds no text, or in which the model declined, throws with a text that says so. A base URL that
// does not start with http:// or https:// and name a host, or an API key with a control character, is refused
// before any connection is made; a reply larger than providers/http_post.h allows is cut off.
//
// request_openai sends "max_tokens" first. When the server refuses that field by name (a 400 whose "param" is
// "max_tokens" and "code" "unsupported_parameter", or whose message names both "max_tokens" and
// "max_completion_tokens"), the same request goes once more with "max_completion_tokens" in its place, and the
// endpoint and model are remembered for the rest of the run, so that their next request takes that form at once.
// When the server answers that the model is only supported in v1/responses (OpenAI's "pro" models), the same
// refinement goes once to POST {root}/v1/responses ("instructions", "input", "max_output_tokens"), and that endpoint
// and model are remembered in the same way and go there at once.
//
// A base URL whose path ends in "/v1", as the services' and servers' docs give it, takes the API's path without a
// second "/v1" (see _endpoint_url). A reply text that opens with a "<think>" block has it left out.
ChatReply request_anthropic(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                            const std::string& user_text, const std::optional<std::string>& base_url = std::nullopt,
                            std::optional<ClientLimits> limits = std::nullopt);
ChatReply request_openai(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                         const std::string& user_text, const std::optional<std::string>& base_url = std::nullopt,
                         std::optional<ClientLimits> limits = std::nullopt);
ChatReply request_ollama(const std::string& model, const std::string& system_prompt, const std::string& user_text,
                         const std::optional<std::string>& base_url = std::nullopt,
                         std::optional<ClientLimits> limits = std::nullopt);

// The reply of a success body in each client's format. Plain functions of the body, for the clients and their
// tests; they throw as the clients do. They keep of the body only the reply's text and the members they look at,
// so that reading takes memory in proportion to the text, not to the body's size or nesting: at most about twice
// the body's size besides the body. The C0 control characters of the text, other than tab, line feed and carriage
// return, come back as U+FFFD.
ChatReply _anthropic_reply(const std::string& body);
ChatReply _openai_reply(const std::string& body);
ChatReply _ollama_reply(const std::string& body);
// The reply of a Responses API body: the text of the "output_text" parts of its "message" items (or, without any, a
// top-level "output_text"), cut when its "status" is "incomplete" for "max_output_tokens".
ChatReply _responses_reply(const std::string& body);

// Whether an error status refuses "max_tokens" and asks for "max_completion_tokens" (see request_openai).
bool _refuses_max_tokens(const ServiceError& error);
// Whether an error status says that the model answers only on the Responses API (see request_openai).
bool _answers_only_on_responses(const ServiceError& error);
// Whether an error status says that the requested model does not exist (any more) on the service.
bool _model_not_found(const ServiceError& error, std::string_view model);

// A GET of `url` with the given header lines; the body of a success reply, or a throw as the clients throw. A header
// value with a control character is refused before anything is sent.
std::string _get(const std::string& url, const std::vector<std::string>& headers, ClientLimits limits,
                 std::string_view example_root, std::string_view connection_hint = {});
// What `shape` keeps of a success body read as JSON, as the clients read it: a body that is not JSON throws the JSON
// library's parse_error, with the part that quotes the body kept short.
nlohmann::json _parse_reply(const std::string& body, const json_shape::Shape& shape);

// Forgets every endpoint and model that asked for "max_completion_tokens" or the Responses API (for tests).
void _forget_second_forms();

// The message for an error status; `body` is nullopt when the body could not be read. Control characters in it
// are replaced as in a reply's text, so that the message never ends early at a U+0000.
std::string _read_error(int code, std::string_view reason, const std::optional<std::string>& body);

// The base URL without its trailing "/" characters (or the default root when there is none) followed by `path`. A
// base URL whose path (not its query or fragment) ends in "/v1", with or without trailing "/" characters, takes a
// `path` of the "/v1/..." form without its "/v1", and keeps its query after it.
std::string _endpoint_url(std::string_view default_root, std::string_view path,
                          const std::optional<std::string>& base_url);

} // namespace stovrin::providers
