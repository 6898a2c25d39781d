#pragma once

#include "support/local_server.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::test {

// When the services are played: as they answered in 2025, or as they answer today (December 2026).
enum class Era { Y2025, Today };

enum class Service { Anthropic, OpenAI, Ollama };

// Which length field an OpenAI chat request may carry for a model.
enum class LengthField {
    Either,               // "max_tokens" or "max_completion_tokens"
    CompletionTokensOnly, // today "max_tokens" gets the 400 "unsupported_parameter" (gpt-5.x, gpt-6, o-series)
    MaxTokensOnly,        // "max_completion_tokens" gets a 422, as from Mistral
};

// One model of a service's catalogue.
struct ServedModel {
    std::string id{};            // Ollama's with its tag ("llama3.2:latest"); a request may leave ":latest" out
    std::string display_name{};  // Anthropic's list
    std::int64_t created = 0;    // seconds since the epoch: OpenAI's "created", Anthropic's "created_at", Ollama's
                                 // "modified_at"
    std::string shutdown_date{}; // OpenAI's list ("YYYY-MM-DD"); empty for null
    bool retired = false;        // shut down by today: unlisted, and a chat answers 404; in the 2025 era it serves
    bool chats = true;           // false for an OpenAI model that does something else (embeddings, speech, images)
    LengthField length_field = LengthField::Either;
    int thinking_tokens = 0; // spent thinking (reasoning) before each reply, today only; 0 for a model that does
                             // not think. Anthropic shows it as a "thinking" block; both count it against the cap.
    int context_tokens = 0;  // the context window, prompt and reply together; 0 for no limit
    // OpenAI: a model that answers only on the Responses API (the "pro" models); a chat request gets the 404 that
    // says so, and POST /v1/responses serves it.
    bool responses_only = false;
    // A local reasoning model (Ollama, an OpenAI-compatible server): this much reasoning, as a leading
    // "<think>...</think>" block of the reply's text, counted against the cap like the reply.
    std::string inline_thinking{};
    // Anthropic: refused with a 400 for an organisation without 30-day data retention (see
    // set_thirty_day_retention).
    bool needs_thirty_day_retention = false;
};

// What every model answers to a chat request.
struct Answer {
    // The reply. Anthropic sends each piece as a text block of its own (in the 2025 era all of them as one block);
    // the other services send them joined.
    std::vector<std::string> texts{"Refined text."};
    // The model declines, in the words of `texts` joined: OpenAI sends them as "refusal" with "content" null,
    // Anthropic stops with "refusal" after the text blocks (none when `texts` is empty). Ollama has no such form
    // and answers with the words as its reply.
    bool declines = false;
    // Anthropic, for a model that thinks: a "redacted_thinking" block after the thinking block.
    bool redacted_thinking = false;
    // The reply is the user's message as it came (in place of `texts`), so that a test can follow a text through.
    // A prompt longer than an Ollama model's context loses its beginning first, silently, as Ollama's does.
    bool echo = false;
};

// The chat and model-list endpoints of Anthropic, OpenAI and Ollama on one local server, answering as the
// services do in the given era; every request is recorded.
//
// POST /v1/messages, /v1/chat/completions and /api/chat are the chats, and POST /v1/responses OpenAI's Responses API
// (a body of "model", "instructions", "input" and "max_output_tokens"); GET /v1/models is Anthropic's list when the
// request carries "x-api-key" or "anthropic-version" and OpenAI's otherwise; GET /api/tags is Ollama's list.
// Each body is read as JSON to decide the answer: the headers and the key, the model (missing or retired: 404 in
// the service's words), the length fields (both at once: 400 "invalid_parameter_combination"; the one the model
// refuses: 400 "unsupported_parameter", or 422 for "max_completion_tokens" from a Mistral-like model).
//
// A reply costs its model `thinking_tokens` plus a token per four bytes of text, rounded up; the prompt (system
// and message contents) costs the same per byte. When the request's cap ("max_tokens", "max_completion_tokens",
// Ollama's "options.num_predict") or what is left of the context window after the prompt is smaller than the
// cost, the reply stops there: thinking first, then as much text as the rest allows, with the service's stop
// reason for a cut ("max_tokens" or "model_context_window_exceeded", "length").
//
// Every setter may be called while requests are served; each request sees the settings of its arrival.
class ChatServices final {
public:
    explicit ChatServices(Era era = Era::Today);
    ChatServices(const ChatServices&) = delete;
    ChatServices& operator=(const ChatServices&) = delete;

    std::string base_url() const { return _server.base_url(); }
    std::vector<Request> requests() const { return _server.requests(); }
    LocalServer& server() { return _server; }

    void set_era(Era era);
    void set_answer(Answer answer);
    // When not empty, the only key that Anthropic and OpenAI take (401 for another); by default any key will do.
    void set_api_key(std::string key);
    // When not 0, Anthropic's list comes in pages of at most this many, each with "has_more" and "last_id".
    void set_anthropic_page_size(std::size_t size);
    // The max_tokens refusal passes a proxy that keeps only the error's message (no "type", "param" or "code").
    void set_bare_refusals(bool bare);
    // Whether the key's organisation keeps data for 30 days (by default it does); without, a model that needs it
    // answers 400.
    void set_thirty_day_retention(bool kept);
    // Adds the model to the service's catalogue, or replaces the one with its id.
    void put_model(Service service, ServedModel model);
    void remove_model(Service service, const std::string& id);
    // Called first for every request; a reply it gives is sent instead of the services' (a failing list, an error
    // of the test's own). It runs on the connection's thread, outside the services' lock.
    void set_override(std::function<std::optional<Reply>(const Request&)> override_reply);

    // The catalogues the services start with:
    // - Anthropic, newest first: claude-opus-5-6 and claude-sonnet-5-6 (released 2026-12-21, thinking always on; Opus
    //   needs 30-day data retention), claude-sonnet-5-5, claude-haiku-5-5, claude-fable-5-1, claude-opus-5,
    //   claude-sonnet-5 (all thinking), and claude-sonnet-4-20250514, retired on 2026-06-15.
    // - OpenAI, in an order that is not by date: gpt-4o, gpt-6-luna, text-embedding-3-small, gpt-4.1-mini, o3,
    //   tts-1, gpt-6.1-sol, gpt-4o-mini, whisper-1, gpt-5.2, dall-e-3, gpt-4.1, and the retired gpt-5 and
    //   gpt-4-turbo. gpt-4o and gpt-4.1 with their minis take "max_tokens" and shut down on 2027-01-14; gpt-5.2,
    //   gpt-6-luna, gpt-6.1-sol and o3 reason and take only "max_completion_tokens".
    // - Ollama installed: llama3.2:latest, qwen3:8b, mistral:latest.
    static std::vector<ServedModel> first_catalogue(Service service);

private:
    Reply _reply(const Request& request);
    Reply _anthropic_chat(const Request& request) const;
    std::optional<Reply> _openai_refusal(const Request& request, nlohmann::ordered_json& body) const;
    Reply _openai_chat(const Request& request) const;
    Reply _ollama_chat(const Request& request) const;
    Reply _openai_responses(const Request& request) const;
    Reply _anthropic_list(const Request& request, std::string_view query) const;
    Reply _openai_list(const Request& request) const;
    Reply _ollama_list() const;
    // The model a request names when the service serves it in this era; nullptr otherwise.
    const ServedModel* _serving(Service service, const std::string& id) const;
    const ServedModel* _find(Service service, const std::string& id) const;
    std::vector<const ServedModel*> _listed(Service service) const;
    int _thinking(const ServedModel& model) const;
    // The answer to a chat request's body: `_answer`, or the user's message when it echoes; `context` drops the
    // beginning of an echoed prompt that does not fit it (0 for no limit).
    Answer _answer_to(const nlohmann::ordered_json& body, int context = 0) const;

    mutable std::mutex _mutex;
    Era _era;
    Answer _answer;
    std::string _api_key;
    std::size_t _anthropic_page_size = 0;
    bool _bare_refusals = false;
    bool _thirty_day_retention = true;
    std::vector<ServedModel> _anthropic;
    std::vector<ServedModel> _openai;
    std::vector<ServedModel> _ollama;
    std::function<std::optional<Reply>(const Request&)> _override;
    // Last: its threads call into the members above until it stops.
    LocalServer _server;
};

} // namespace stovrin::test
