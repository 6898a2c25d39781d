#include "providers/chat_clients.h"

#include "providers/curl_library.h"
#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/json_shape.h"
#include "providers/json_text.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace stovrin::providers {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t ERROR_TEXT_LIMIT = 500;
constexpr std::size_t QUOTED_REPLY_LIMIT = 200;
constexpr std::string_view OLLAMA_HINT = "\n\nIs Ollama running? Start it with: ollama serve";
// After a failure to reach a base URL that the writer typed, which may be mistyped.
constexpr std::string_view BASE_URL_HINT = "\n\nCheck the Base URL in Settings.";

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

// Sends one request (a POST of `body`, or a GET when there is none) and returns the body of a success reply as
// well-formed UTF-8; every other outcome throws. `example_root` is the client's default root, shown as an
// example when the base URL cannot be sent; `typed_url` says that `url` is made from the writer's base URL.
std::string exchange(const std::string& url, const std::vector<std::string>& headers, const std::string* body,
                     ClientLimits limits, std::string_view example_root, std::string_view connection_hint,
                     bool typed_url = false) {
    HttpExchange x = body != nullptr ? http_post(url, headers, *body, limits.idle, limits.total)
                                     : http_get(url, headers, limits.idle, limits.total);
    // Not the URL itself: it may carry a user name and password.
    if (x.url_refused) {
        throw std::runtime_error("Connection failed: The base URL must start with http:// or https:// and name a "
                                 "host, for example " +
                                 std::string(example_root) + std::string(connection_hint));
    }
    if (x.status != 0 && (x.status < 200 || x.status > 299)) {
        const int code = static_cast<int>(x.status);
        ServiceError error(_read_error(code, x.reason, x.complete ? std::optional<std::string>(x.body) : std::nullopt),
                           code, x.complete ? text::utf8::decode_replacing(x.body) : std::string());
        error.retry_after = std::move(x.retry_after);
        throw error;
    }
    if (x.status == 0 && !x.delivered) {
        // A library that could not be loaded, or a stop, is no fault of the URL's.
        const std::string_view url_hint = typed_url && x.attempted ? BASE_URL_HINT : std::string_view();
        throw std::runtime_error("Connection failed: " + x.error + std::string(connection_hint) +
                                 std::string(url_hint));
    }
    if (!x.complete) {
        throw_untranslated(x);
    }
    if (const auto bad = text::utf8::first_invalid(x.body)) {
        throw UnicodeDecodeError("The reply is not valid UTF-8: byte " + std::to_string(*bad) +
                                 " starts an invalid sequence");
    }
    return std::move(x.body);
}

std::string post(const std::string& url, const std::vector<std::string>& headers, const ordered_json& body,
                 ClientLimits limits, std::string_view example_root, std::string_view connection_hint, bool typed_url) {
    const std::string text = json_text::write(body);
    return exchange(url, headers, &text, limits, example_root, connection_hint, typed_url);
}

bool is_typed(const std::optional<std::string>& base_url) {
    return base_url && !base_url->empty();
}

bool contains_text(const json& array, std::string_view text) {
    return std::any_of(array.begin(), array.end(),
                       [&](const json& e) { return e.is_string() && e.get_ref<const std::string&>() == text; });
}

std::string first_chars(std::string_view text) {
    return std::string(text::utf8::prefix(text, ERROR_TEXT_LIMIT));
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
    const std::string_view kept = text::utf8::prefix(token, QUOTED_REPLY_LIMIT);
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

// What a success reply's reader takes of it (see json_shape::Shape); a parse error keeps its kind, with the part
// that quotes the reply kept short.
json parse_reply(const std::string& reply, const json_shape::Shape& shape) {
    try {
        return json_shape::read(reply, shape);
    } catch (const json::parse_error& e) {
        if (auto shorter = shortened(e)) {
            throw *std::move(shorter);
        }
        throw;
    }
}

// The member of an object when it is a string, else "".
std::string string_member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A string of a reply that is read once, taken out of it; any other value fails as get<std::string>() fails.
std::string take_string(json& value) {
    return value.is_string() ? std::move(value.get_ref<std::string&>()) : value.get<std::string>();
}

// What a reader takes of an error body, or a discarded value when it is not JSON or nested too deep to read safely.
json parse_error_body(const std::string& text, const json_shape::Shape& shape) {
    return json_text::nested_deeper_than(text) ? json(json::value_t::discarded) : json_shape::read(text, shape, false);
}

// The members that each reader looks at, and nothing else: a reply of any size and nesting costs the memory of its
// text and these few members.
using json_shape::Shape;
using json_shape::VALUE;
using json_shape::WHOLE;

// Anthropic's content blocks are folded as they are read into what the reader's loop meets: the text of the text
// blocks joined into one block, then the first block that the loop would fail on, and nothing after it.
void add_content_block(json& blocks, json&& block) {
    if (!block.is_object()) {
        return;
    }
    if (const auto type = block.find("type"); type != block.end() && *type != "text") {
        return;
    }
    const auto has_text = [](const json& read) {
        const auto text = read.find("text");
        return text != read.end() && text->is_string();
    };
    if (!blocks.empty() && !has_text(blocks.back())) {
        return;
    }
    if (!has_text(block)) {
        blocks.push_back(std::move(block));
    } else if (blocks.empty()) {
        blocks.push_back(json{{"text", std::move(block["text"])}});
    } else {
        blocks.back()["text"].get_ref<std::string&>() += block["text"].get_ref<const std::string&>();
    }
}

void keep_first(json& array, json&& element) {
    if (array.empty()) {
        array.push_back(std::move(element));
    }
}

// An array of error words is read for one of them only.
template <const std::string_view& WORD> void keep_word(json& array, json&& element) {
    if (array.empty() && element.is_string() && element.get_ref<const std::string&>() == WORD) {
        array.push_back(std::move(element));
    }
}
constexpr std::string_view ERROR_WORD = "error";
constexpr std::string_view MESSAGE_WORD = "message";

const Shape ANTHROPIC_BLOCK{.members = {{"type", &VALUE}, {"text", &VALUE}}};
const Shape ANTHROPIC_CONTENT{.elements = &ANTHROPIC_BLOCK, .add = add_content_block};
const Shape ANTHROPIC_REPLY{.members = {{"content", &ANTHROPIC_CONTENT}, {"stop_reason", &VALUE}}};

const Shape OPENAI_MESSAGE{.members = {{"refusal", &VALUE}, {"content", &VALUE}}};
const Shape OPENAI_CHOICE{.members = {{"message", &OPENAI_MESSAGE}, {"finish_reason", &VALUE}}};
const Shape OPENAI_CHOICES{.elements = &OPENAI_CHOICE, .add = keep_first};
const Shape OPENAI_REPLY{.members = {{"choices", &OPENAI_CHOICES}}};

// A Responses API body's message items, folded as they are read into one element: the text of their "output_text"
// parts joined, and of their "refusal" parts. Other items ("reasoning", tool calls) and parts carry no reply text.
void fold_string(json& array, const char* name, json&& value) {
    if (!value.is_string()) {
        return;
    }
    if (array.empty()) {
        array.push_back(json::object());
    }
    json& all = array.front();
    if (const auto found = all.find(name); found != all.end()) {
        found->get_ref<std::string&>() += value.get_ref<const std::string&>();
    } else {
        all[name] = std::move(value);
    }
}

void add_response_part(json& parts, json&& part) {
    const std::string type = string_member(part, "type");
    if (type == "output_text" && part.contains("text")) {
        fold_string(parts, "text", std::move(part["text"]));
    } else if (type == "refusal" && part.contains("refusal")) {
        fold_string(parts, "refusal", std::move(part["refusal"]));
    }
}

void add_response_item(json& items, json&& item) {
    if (string_member(item, "type") != "message") {
        return;
    }
    const auto content = item.find("content");
    if (content == item.end() || !content->is_array() || content->empty()) {
        return;
    }
    for (const char* name : {"text", "refusal"}) {
        if (content->front().contains(name)) {
            fold_string(items, name, std::move(content->front()[name]));
        }
    }
}

const Shape RESPONSES_PART{.members = {{"type", &VALUE}, {"text", &VALUE}, {"refusal", &VALUE}}};
const Shape RESPONSES_CONTENT{.elements = &RESPONSES_PART, .add = add_response_part};
const Shape RESPONSES_ITEM{.members = {{"type", &VALUE}, {"content", &RESPONSES_CONTENT}}};
const Shape RESPONSES_OUTPUT{.elements = &RESPONSES_ITEM, .add = add_response_item};
const Shape RESPONSES_DETAILS{.members = {{"reason", &VALUE}}};
const Shape RESPONSES_REPLY{.members = {{"status", &VALUE},
                                        {"incomplete_details", &RESPONSES_DETAILS},
                                        {"output", &RESPONSES_OUTPUT},
                                        {"output_text", &VALUE}}};

const Shape OLLAMA_MESSAGE{.members = {{"content", &VALUE}}};
const Shape OLLAMA_REPLY{.members = {{"message", &OLLAMA_MESSAGE}, {"done_reason", &VALUE}}};

// An error body as _read_error reads it: the error's message whole (it is shown), or the word it looks for in an
// array.
const Shape ERROR_DETAIL{.members = {{"message", &WHOLE}}, .elements = &VALUE, .add = keep_word<MESSAGE_WORD>};
const Shape ERROR_BODY{
    .members = {{"error", &ERROR_DETAIL}, {"message", &VALUE}}, .elements = &VALUE, .add = keep_word<ERROR_WORD>};
// And as the second request form and the missing model read it.
const Shape REFUSAL_DETAIL{.members = {{"param", &VALUE}, {"code", &VALUE}}};
const Shape REFUSAL_BODY{.members = {{"error", &REFUSAL_DETAIL}}};
const Shape NOT_FOUND_DETAIL{.members = {{"code", &VALUE}, {"type", &VALUE}, {"message", &VALUE}}};
const Shape NOT_FOUND_BODY{.members = {{"error", &NOT_FOUND_DETAIL}}};
// And as the Responses API's refusal of a chat request reads it.
const Shape MESSAGE_DETAIL{.members = {{"message", &VALUE}}};
const Shape MESSAGE_BODY{.members = {{"error", &MESSAGE_DETAIL}}};

constexpr const char* NO_TEXT = "The reply holds no text";
constexpr const char* THOUGHT_TO_THE_LIMIT =
    "The model used its whole length limit thinking and wrote no text. Try a shorter passage.";
constexpr const char* REASONED_TO_THE_LIMIT =
    "The model spent its whole length limit reasoning and wrote no text. Try a shorter passage.";
constexpr const char* REACHED_THE_LIMIT =
    "The model reached its length limit before it wrote any text. Try a shorter passage.";

// A refusal, with the model's own words where it gave any.
std::string declined(const std::string& words) {
    std::string text = "The model declined to refine this text.";
    if (words.find_first_not_of(" \t\r\n") != std::string::npos) {
        text += "\n\nIt said: " + words;
    }
    return text;
}

// Where the white space at the start of text[from..] ends.
std::size_t white_space_end(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        const text::utf8::Step step = text::utf8::decode_one(text.substr(from));
        if (!step.code_point || !text::is_white_space(*step.code_point)) {
            break;
        }
        from += step.length;
    }
    return from;
}

// A reasoning model served by Ollama or an OpenAI-compatible server (DeepSeek-R1 and its distillations, QwQ, Qwen3
// thinking) may write its reasoning into the reply's text as a leading "<think>...</think>" block. The block and the
// white space around it are left out. A block that never closes leaves no text in a reply cut at its limit (the
// model was still reasoning) and stays as it is in any other; nothing else of the text is touched.
void drop_think_block(std::string& text, bool cut) {
    constexpr std::string_view OPEN = "<think>";
    constexpr std::string_view CLOSE = "</think>";
    const std::size_t start = white_space_end(text, 0);
    if (std::string_view(text).substr(start, OPEN.size()) != OPEN) {
        return;
    }
    const std::size_t close = text.find(CLOSE, start + OPEN.size());
    if (close == std::string::npos) {
        if (cut) {
            text.clear();
        }
        return;
    }
    text.erase(0, white_space_end(text, close + CLOSE.size()));
}

// Pairs of an endpoint and a model that this run has learnt to send another way: those that refused "max_tokens"
// and took "max_completion_tokens", and those that answer only on the Responses API.
class RememberedPairs final {
public:
    bool holds(const std::string& url, const std::string& model) {
        const std::lock_guard lock(_mutex);
        return _pairs.contains({url, model});
    }
    void add(const std::string& url, const std::string& model) {
        const std::lock_guard lock(_mutex);
        _pairs.insert({url, model});
    }
    void clear() {
        const std::lock_guard lock(_mutex);
        _pairs.clear();
    }

private:
    std::mutex _mutex;
    std::set<std::pair<std::string, std::string>> _pairs;
};

// Never destroyed: a request on a detached thread may still use them while the process exits.
RememberedPairs& second_forms() {
    static RememberedPairs* const forms = new RememberedPairs;
    return *forms;
}

RememberedPairs& responses_models() {
    static RememberedPairs* const models = new RememberedPairs;
    return *models;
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
        // The services' and the servers' docs give their base URL with its "/v1", as the official SDKs take it:
        // the API's own "/v1" is not written twice. Only the URL's path is looked at, not a query or fragment.
        constexpr std::string_view VERSION = "/v1";
        const auto scheme_end = root.find("://");
        if (path.starts_with("/v1/") && scheme_end != std::string_view::npos) {
            const std::size_t path_start = std::min(root.find_first_of("/?#", scheme_end + 3), root.size());
            const std::size_t path_end = std::min(root.find_first_of("?#", path_start), root.size());
            std::string_view url_path = root.substr(path_start, path_end - path_start);
            while (!url_path.empty() && url_path.back() == '/') {
                url_path.remove_suffix(1);
            }
            if (url_path.ends_with(VERSION)) {
                return std::string(root.substr(0, path_start)) + std::string(url_path) +
                       std::string(path.substr(VERSION.size())) + std::string(root.substr(path_end));
            }
        }
        while (!root.empty() && root.back() == '/') {
            root.remove_suffix(1);
        }
    }
    return std::string(root) + std::string(path);
}

ChatReply request_anthropic(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                            const std::string& user_text, const std::optional<std::string>& base_url,
                            std::optional<ClientLimits> limits) {
    check_header_value(api_key);
    const ordered_json body{{"model", model},
                            {"max_tokens", MAX_TOKENS},
                            {"system", system_prompt},
                            {"messages", ordered_json::array({message("user", user_text)})}};
    return _anthropic_reply(post(_endpoint_url(ANTHROPIC_ROOT, "/v1/messages", base_url),
                                 {"Content-Type: application/json", "x-api-key: " + api_key,
                                  "anthropic-version: " + std::string(ANTHROPIC_VERSION)},
                                 body, limits.value_or(CLOUD_LIMITS), ANTHROPIC_ROOT, {}, is_typed(base_url)));
}

ChatReply request_openai(const std::string& api_key, const std::string& model, const std::string& system_prompt,
                         const std::string& user_text, const std::optional<std::string>& base_url,
                         std::optional<ClientLimits> limits) {
    check_header_value(api_key);
    const std::string url = _endpoint_url(OPENAI_ROOT, "/v1/chat/completions", base_url);
    const std::vector<std::string> headers{"Content-Type: application/json", "Authorization: Bearer " + api_key};
    const auto send = [&](std::string_view limit_member, int limit) {
        const ordered_json body{
            {"model", model},
            {std::string(limit_member), limit},
            {"messages", ordered_json::array({message("system", system_prompt), message("user", user_text)})}};
        return post(url, headers, body, limits.value_or(CLOUD_LIMITS), OPENAI_ROOT, {}, is_typed(base_url));
    };
    // The Responses API counts the model's reasoning in its cap, as the second form does. It keeps each response
    // on the service unless told not to; Chat Completions keeps none by default, and neither does this request.
    const auto respond = [&] {
        const ordered_json body{{"model", model},
                                {"instructions", system_prompt},
                                {"input", user_text},
                                {"max_output_tokens", MAX_COMPLETION_TOKENS},
                                {"store", false}};
        return _responses_reply(post(_endpoint_url(OPENAI_ROOT, "/v1/responses", base_url), headers, body,
                                     limits.value_or(CLOUD_LIMITS), OPENAI_ROOT, {}, is_typed(base_url)));
    };
    if (responses_models().holds(url, model)) {
        return respond();
    }
    std::string reply;
    try {
        if (second_forms().holds(url, model)) {
            reply = send("max_completion_tokens", MAX_COMPLETION_TOKENS);
        } else {
            try {
                reply = send("max_tokens", MAX_TOKENS);
            } catch (const ServiceError& e) {
                if (!_refuses_max_tokens(e)) {
                    throw;
                }
                second_forms().add(url, model);
                reply = send("max_completion_tokens", MAX_COMPLETION_TOKENS);
            }
        }
    } catch (const ServiceError& e) {
        if (!_answers_only_on_responses(e)) {
            throw;
        }
        responses_models().add(url, model);
        return respond();
    }
    return _openai_reply(reply);
}

ChatReply request_ollama(const std::string& model, const std::string& system_prompt, const std::string& user_text,
                         const std::optional<std::string>& base_url, std::optional<ClientLimits> limits) {
    const ordered_json body{
        {"model", model},
        {"stream", false},
        {"messages", ordered_json::array({message("system", system_prompt), message("user", user_text)})}};
    return _ollama_reply(post(_endpoint_url(OLLAMA_ROOT, "/api/chat", base_url), {"Content-Type: application/json"},
                              body, limits.value_or(OLLAMA_LIMITS), OLLAMA_ROOT, OLLAMA_HINT, is_typed(base_url)));
}

ChatReply _anthropic_reply(const std::string& body) {
    json reply = parse_reply(body, ANTHROPIC_REPLY);
    json& content = reply.at("content");
    const std::string stop = string_member(reply, "stop_reason");
    if (!content.is_array()) {
        // Read as the one-block reply was always read, so that the failure names what is wrong.
        return {content.at(0).at("text").get<std::string>(), false};
    }
    std::string text;
    bool has_text = false;
    for (json& block : content) {
        // Thinking ("thinking", "redacted_thinking") and anything else that is not text is not the reply.
        if (block.is_object() && (!block.contains("type") || block["type"] == "text")) {
            std::string& words = block.at("text").get_ref<std::string&>();
            if (has_text) {
                text += words;
            } else {
                text = std::move(words);
            }
            has_text = true;
        }
    }
    if (stop == "refusal") {
        throw std::runtime_error(declined(text));
    }
    const bool cut = stop == "max_tokens" || stop == "model_context_window_exceeded";
    if (has_text && !text.empty()) {
        drop_think_block(text, cut);
        has_text = !(cut && text.empty());
    }
    if (!has_text) {
        if (cut) {
            throw std::runtime_error(THOUGHT_TO_THE_LIMIT);
        }
        throw std::runtime_error(stop.empty() ? std::string(NO_TEXT) + "."
                                              : std::string(NO_TEXT) + " (stop reason \"" + stop + "\").");
    }
    return {std::move(text), cut};
}

ChatReply _openai_reply(const std::string& body) {
    json reply = parse_reply(body, OPENAI_REPLY);
    json& choice = reply.at("choices").at(0);
    json& answer = choice.at("message");
    const std::string finish = string_member(choice, "finish_reason");
    if (const std::string refusal = string_member(answer, "refusal"); !refusal.empty()) {
        throw std::runtime_error(declined(refusal));
    }
    json& content = answer.at("content");
    const bool cut = finish == "length";
    if (content.is_string()) {
        drop_think_block(content.get_ref<std::string&>(), cut);
    }
    if (content.is_null() || (content.is_string() && content.get_ref<const std::string&>().empty())) {
        if (cut) {
            throw std::runtime_error(REASONED_TO_THE_LIMIT);
        }
        if (finish == "content_filter") {
            throw std::runtime_error(declined({}));
        }
    }
    return {take_string(content), cut};
}

ChatReply _ollama_reply(const std::string& body) {
    json reply = parse_reply(body, OLLAMA_REPLY);
    std::string text = take_string(reply.at("message").at("content"));
    const bool cut = string_member(reply, "done_reason") == "length";
    drop_think_block(text, cut);
    if (cut && text.empty()) {
        throw std::runtime_error(REACHED_THE_LIMIT);
    }
    return {std::move(text), cut};
}

ChatReply _responses_reply(const std::string& body) {
    json reply = parse_reply(body, RESPONSES_REPLY);
    if (!reply.is_object()) {
        // Read as a response is read, so that the failure names what is wrong.
        return {reply.at("output").get<std::string>(), false};
    }
    const std::string status = string_member(reply, "status");
    const std::string reason =
        reply.contains("incomplete_details") ? string_member(reply["incomplete_details"], "reason") : std::string();
    std::string text;
    bool has_text = false;
    if (const auto output = reply.find("output"); output != reply.end() && output->is_array() && !output->empty()) {
        json& folded = output->front();
        if (const std::string refusal = string_member(folded, "refusal"); !refusal.empty()) {
            throw std::runtime_error(declined(refusal));
        }
        if (folded.contains("text")) {
            text = take_string(folded["text"]);
            has_text = true;
        }
    }
    // The SDKs' own convenience member; a raw body seldom has it.
    if (!has_text && reply.contains("output_text") && reply["output_text"].is_string()) {
        text = take_string(reply["output_text"]);
        has_text = true;
    }
    const bool cut = status == "incomplete" && reason == "max_output_tokens";
    drop_think_block(text, cut);
    if (text.empty()) {
        if (cut) {
            throw std::runtime_error(REASONED_TO_THE_LIMIT);
        }
        if (reason == "content_filter") {
            throw std::runtime_error(declined({}));
        }
        if (!has_text && !status.empty() && status != "completed") {
            throw std::runtime_error(std::string(NO_TEXT) + " (status \"" + status + "\").");
        }
    }
    return {std::move(text), cut};
}

bool _answers_only_on_responses(const ServiceError& error) {
    if (error.status != 400 && error.status != 404) {
        return false;
    }
    const json parsed = parse_error_body(error.body, MESSAGE_BODY);
    return parsed.is_object() && parsed.contains("error") &&
           string_member(parsed["error"], "message").find("only supported in v1/responses") != std::string::npos;
}

bool _refuses_max_tokens(const ServiceError& error) {
    if (error.status != 400) {
        return false;
    }
    const json parsed = parse_error_body(error.body, REFUSAL_BODY);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const json& detail = parsed["error"];
        const std::string param = string_member(detail, "param");
        const std::string code = string_member(detail, "code");
        // A code or a parameter that names something else is another fault, whatever the words say.
        if ((!code.empty() && code != "unsupported_parameter") || (!param.empty() && param != "max_tokens")) {
            return false;
        }
        if (param == "max_tokens" && code == "unsupported_parameter") {
            return true;
        }
    }
    const std::string_view words = error.what();
    return words.find("max_completion_tokens") != std::string_view::npos &&
           words.find("max_tokens") != std::string_view::npos;
}

bool _model_not_found(const ServiceError& error, std::string_view model) {
    if (error.status != 404) {
        return false;
    }
    const json parsed = parse_error_body(error.body, NOT_FOUND_BODY);
    if (!parsed.is_object() || !parsed.contains("error")) {
        return false;
    }
    const json& detail = parsed["error"];
    if (detail.is_string()) {
        // A local server: "model 'llama3' not found", or "model \"llama3\" not found, try pulling it first".
        const std::string& words = detail.get_ref<const std::string&>();
        return words.starts_with("model ") && words.find("not found") != std::string::npos &&
               words.find(model) != std::string::npos;
    }
    if (!detail.is_object()) {
        return false;
    }
    if (string_member(detail, "code") == "model_not_found") {
        return true;
    }
    // A wrong path answers not_found_error too, but does not name the model.
    return string_member(detail, "type") == "not_found_error" && !model.empty() &&
           string_member(detail, "message").find(model) != std::string::npos;
}

void _forget_second_forms() {
    second_forms().clear();
    responses_models().clear();
}

std::string _get(const std::string& url, const std::vector<std::string>& headers, ClientLimits limits,
                 std::string_view example_root, std::string_view connection_hint) {
    for (const std::string& line : headers) {
        check_header_value(line.substr(line.find(':') + 1));
    }
    return exchange(url, headers, nullptr, limits, example_root, connection_hint);
}

nlohmann::json _parse_reply(const std::string& body, const json_shape::Shape& shape) {
    return parse_reply(body, shape);
}

namespace {

std::string error_message(int code, std::string_view reason, const std::optional<std::string>& body) {
    const std::string lead = "HTTP " + std::to_string(code) + ": ";
    const std::string short_form = lead + text::utf8::decode_replacing(reason);
    if (!body) {
        return short_form;
    }
    const std::string text = text::utf8::decode_replacing(*body);
    // A body nested past the limit is taken as text: writing out a "message" that deep would overflow the
    // worker's stack.
    const json parsed = parse_error_body(text, ERROR_BODY);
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
            // The Node frameworks' servers name the status in "error" and say what went wrong in "message".
            const std::string& words = error->get_ref<const std::string&>();
            const std::string message_words = string_member(parsed, "message");
            if (text::strip(message_words).empty() || message_words == words) {
                return lead + words;
            }
            return lead + words + " \u2014 " + message_words;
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

} // namespace

std::string _read_error(int code, std::string_view reason, const std::optional<std::string>& body) {
    return text::utf8::replace_controls(error_message(code, reason, body));
}

} // namespace stovrin::providers
