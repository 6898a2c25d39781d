/*
 * Plays the Anthropic, OpenAI and Ollama HTTP services from one server, with made-up model
 * catalogues and a set answer instead of a real model. Requests enter at _reply, which offers them
 * to the test's override, then picks an endpoint by method and path. A chat endpoint checks the
 * request, looks up the model, takes the text from _answer_to, cuts it in write_reply and wraps it
 * in the service's own JSON. Tests change the settings from outside while the server answers, so
 * one mutex guards them: the setters take it, and the private helpers rely on _reply holding it.
 */
#include "support/chat_services.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <limits>

namespace stovrin::test {
namespace {

// Members go out in the order written, as the services write them.
using json = nlohmann::ordered_json;

// Compared as a whole string with the anthropic-version header, so another date is refused even if
// it is newer.
constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
// The page length when a list request names no limit. A limit in the request may go from 1 up to
// the largest page, and set_anthropic_page_size can lower the result further.
constexpr std::size_t ANTHROPIC_DEFAULT_PAGE = 20;
constexpr std::size_t ANTHROPIC_LARGEST_PAGE = 1000;
constexpr std::int64_t ANSWERED_AT = 1796083200; // 2026-12-01T00:00:00Z, the "created" of every reply
// Sent as it stands in thinking blocks. Nothing here reads it back when a later request returns
// the block, so a test that wants to know whether it came back unchanged has to look at the
// request itself.
constexpr std::string_view SIGNATURE = "EqQBCkYIBxgCKkDsc3RvdnJpbi10ZXN0LXNpZ25hdHVyZQ==";
constexpr std::string_view REDACTED = "EmwKAhgBEgy3dGhpbmtpbmctaGlkZGVuLWJ5LXNhZmV0eQ==";
constexpr std::string_view RESPONSES_ONLY =
    "This model is only supported in v1/responses and not in v1/chat/completions.";
constexpr std::string_view NEEDS_RETENTION =
    "claude-opus-5-6 is only available to organizations with 30-day data retention. Ask an admin of your "
    "organization to turn it on in the Console's privacy settings, or choose another model.";
constexpr std::string_view UNSUPPORTED_MAX_TOKENS =
    "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.";

// gmtime_r breaks the time down in UTC, which is what makes the fixed "Z" at the end true whatever
// the machine's time zone. A four-digit year gives 20 characters, well within the buffer.
std::string rfc3339(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

// A token is taken as four bytes of text, rounded up.
std::int64_t tokens(std::size_t bytes) {
    // Adding 3 before dividing rounds up: 0 bytes are 0 tokens, 1 to 4 bytes are 1, and 5 bytes
    // are 2.
    return static_cast<std::int64_t>((bytes + 3) / 4);
}

// The first `bytes` of the text, less the start of a character that would be cut.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    if (bytes >= text.size()) {
        return text;
    }
    // text[bytes] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut lies inside a character, so it moves back to that character's first byte. For "aé",
    // three bytes long, a limit of 2 gives "a". A split character would matter later, because
    // dump() throws on invalid UTF-8.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        --bytes;
    }
    return text.substr(0, bytes);
}

// Puts nothing between the pieces, so they must carry their own spaces and line breaks.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) {
        all += text;
    }
    return all;
}

// The system prompt and the message contents (plain strings, or pieces with a "text").
std::size_t prompt_bytes(const json& body) {
    // Sums bytes, not characters, and leaves the rounding to tokens(), so several short messages
    // are rounded up once together rather than one by one. Pieces without a "text" string, such as
    // a returned thinking block, add nothing.
    std::size_t bytes = 0;
    const auto count = [&](const json& content) {
        if (content.is_string()) {
            bytes += content.get_ref<const std::string&>().size();
        } else if (content.is_array()) {
            for (const auto& piece : content) {
                if (piece.is_object() && piece.contains("text") && piece["text"].is_string()) {
                    bytes += piece["text"].get_ref<const std::string&>().size();
                }
            }
        }
    };
    // Anthropic's requests carry the system prompt as a member of its own. The other services put
    // it among the messages, where the loop below counts it.
    if (body.contains("system")) {
        count(body["system"]);
    }
    if (body.contains("messages") && body["messages"].is_array()) {
        for (const auto& message : body["messages"]) {
            if (message.is_object() && message.contains("content")) {
                count(message["content"]);
            }
        }
    }
    return bytes;
}

// What a model writes for one request, within the request's cap and what the context window leaves.
struct Outcome {
    // Done means the whole answer fitted, Cap that the request's own limit cut it, and Context
    // that the model's window did. The callers turn these into the service's words, and some of
    // them give Cap and Context the same one.
    enum class Stop { Done, Cap, Context };

    std::vector<std::string> texts; // as far as they got; without empty pieces
    std::int64_t thinking = 0;      // tokens spent thinking
    std::int64_t output = 0;        // tokens spent in all
    Stop stop = Stop::Done;
};

// Spends tokens on thinking first and on text with what remains, so a low limit can leave no text
// at all. Take 400 tokens of thinking and 40 bytes of text: 410 are needed. A cap of 402 leaves 2
// tokens, so 8 bytes of text; a cap of 100 goes wholly on thinking. An empty cap or room means no
// limit from that side.
Outcome write_reply(const Answer& answer, std::int64_t thinking, std::optional<std::int64_t> cap,
                    std::optional<std::int64_t> room) {
    Outcome out;
    const std::int64_t needed = thinking + tokens(joined(answer.texts).size());
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (cap && *cap < needed) {
        limit = *cap;
        out.stop = Outcome::Stop::Cap;
    }
    // The context counts as the reason only when it is tighter than the cap; if both are 50, the
    // stop stays Cap. The room is negative when the prompt alone overflows the window, and is then
    // taken as 0 so that the sizes below don't go under zero.
    if (room && *room < needed && *room < limit) {
        limit = std::max<std::int64_t>(*room, 0);
        out.stop = Outcome::Stop::Context;
    }
    if (out.stop == Outcome::Stop::Done) {
        std::copy_if(answer.texts.begin(), answer.texts.end(), std::back_inserter(out.texts),
                     [](const std::string& text) { return !text.empty(); });
        out.thinking = thinking;
        out.output = needed;
        return out;
    }
    // A cut reply is charged the full limit, even where dropping a split character leaves the text
    // a few bytes short of it. Thinking is part of the output count, not added to it.
    out.thinking = std::min(thinking, limit);
    out.output = limit;
    auto left = static_cast<std::size_t>(limit - out.thinking) * 4;
    for (const auto& text : answer.texts) {
        const std::string piece = utf8_prefix(text, left);
        if (!piece.empty()) {
            out.texts.push_back(piece);
        }
        left -= piece.size();
        // Stops at the first piece that was cut. Going on could let a shorter later piece fit into
        // the bytes left over, and the reply would then have a hole in its middle.
        if (piece.size() < text.size()) {
            break;
        }
    }
    return out;
}

// The tokens left for a reply once the prompt is in, or nothing when the model has no set context,
// which write_reply takes as unlimited. An override above 0 replaces the model's own context;
// Ollama's num_ctx comes in this way. The result may be negative.
std::optional<std::int64_t> room_left(const ServedModel& model, const json& body, int context_override = 0) {
    const int context = context_override > 0 ? context_override : model.context_tokens;
    if (context <= 0) {
        return std::nullopt;
    }
    return context - tokens(prompt_bytes(body));
}

// A missing member and one of the wrong type look the same to the caller: "100" in quotes and
// 100.0 both give nothing, as does a body that is not an object.
std::optional<std::int64_t> integer_member(const json& body, const char* name) {
    if (!body.is_object() || !body.contains(name) || !body[name].is_number_integer()) {
        return std::nullopt;
    }
    return body[name].get<std::int64_t>();
}

// The value of one field of a query string ("limit=2&after_id=x"), percent-decoded.
std::optional<std::string> query_field(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view field = query.substr(0, end);
        // The query moves on before the field is looked at, so the continue below can't loop on
        // the same field.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = field.find('=');
        // Without an "=" the position is npos and substr takes the whole field, so a bare "limit"
        // matches and has an empty value. That differs from nothing, which means the field is
        // absent. The first field of the name wins.
        if (field.substr(0, equals) != name) {
            continue;
        }
        const std::string_view raw = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
        std::string value;
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Decodes only a "%" followed by two hex digits: "%20" is 2 * 16 + 0 = 32, a space. A
            // "%" cut short by the end of the value, or followed by something else, is kept as
            // written. The value is split off before decoding, so an encoded "&" can't end it
            // early.
            if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                value += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
                i += 2;
            } else {
                value += raw[i] == '+' ? ' ' : raw[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// Anthropic's error body carries a "type" at both levels: the outer one is always "error", and the
// inner one names the kind.
Reply anthropic_error(int status, std::string reason, std::string_view type, const std::string& message) {
    const json body{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
    return Reply::json(body.dump(), status, std::move(reason));
}

// param and code are JSON values rather than strings so that a caller can pass nullptr and have
// the member written as null instead of left out.
Reply openai_error(int status, std::string reason, const std::string& message, const json& param, const json& code,
                   std::string_view type = "invalid_request_error") {
    const json body{{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}};
    return Reply::json(body.dump(), status, std::move(reason));
}

// Ollama's error is a plain string under "error", where the other two services send an object.
Reply ollama_error(int status, std::string reason, const std::string& message) {
    return Reply::json(json{{"error", message}}.dump(), status, std::move(reason));
}

// A name without a tag means the "latest" one: "mistral" becomes "mistral:latest", while
// "qwen3:8b" stays as it is.
std::string ollama_name(const std::string& name) {
    return name.find(':') == std::string::npos ? name + ":latest" : name;
}

// A retired model gets no thinking tokens; the rest get 400, which _thinking lets through only in
// today's era.
ServedModel anthropic_model(std::string id, std::string display_name, std::int64_t created, bool retired = false) {
    return {.id = std::move(id),
            .display_name = std::move(display_name),
            .created = created,
            .retired = retired,
            .thinking_tokens = retired ? 0 : 400,
            .context_tokens = 200000};
}

// A local reasoning model's reply: its reasoning as a leading "<think>" block, then the answer.
Answer thinking_inline(Answer answer, const std::string& thinking) {
    // The block becomes a piece of the answer's text, so it counts as output and can be cut like
    // the rest, unlike the hidden thinking tokens passed to write_reply. A declined answer is left
    // alone, since its texts are the refusal.
    if (!thinking.empty() && !answer.declines) {
        answer.texts.insert(answer.texts.begin(), "<think>\n" + thinking + "\n</think>\n\n");
    }
    return answer;
}

ServedModel openai_model(std::string id, std::int64_t created, std::string shutdown_date = {}) {
    return {.id = std::move(id), .created = created, .shutdown_date = std::move(shutdown_date)};
}

// Thinks for 600 tokens and refuses max_tokens, but both hold only in today's era. With a cap
// below 600 such a model writes no text.
ServedModel openai_reasoner(std::string id, std::int64_t created) {
    return {.id = std::move(id),
            .created = created,
            .length_field = LengthField::CompletionTokensOnly,
            .thinking_tokens = 600};
}

// A model that the list shows but the chat endpoint refuses, for testing that a client leaves it
// out.
ServedModel openai_other(std::string id, std::int64_t created) {
    return {.id = std::move(id), .created = created, .chats = false};
}

// Absent from the list and refused in today's era, but listed and served in the earlier one.
ServedModel openai_retired(std::string id, std::int64_t created) {
    return {.id = std::move(id), .created = created, .retired = true};
}

// The id has to include its tag, because _find adds ":latest" to a name without one before
// comparing. The 4096-token context holds 16384 bytes of prompt and reply.
ServedModel ollama_model(std::string id, std::int64_t modified) {
    return {.id = std::move(id), .created = modified, .context_tokens = 4096};
}

} // namespace

// The order matters. OpenAI's and Ollama's lists go out in it, so OpenAI's mixes chat models with
// others and is not sorted by date. Anthropic's list is sorted by date when sent, and this order
// then decides between equal dates, as with the first two models.
std::vector<ServedModel> ChatServices::first_catalogue(Service service) {
    constexpr std::string_view SHUTDOWN = "2027-01-14";
    switch (service) {
    case Service::Anthropic:
        return {[] {
                    // The retention flag is set afterwards because anthropic_model takes no
                    // argument for it; the lambda is called on the spot so that the model can
                    // stand in the braced list.
                    ServedModel opus = anthropic_model("claude-opus-5-6", "Claude Opus 5.6", 1797811200);
                    opus.needs_thirty_day_retention = true;
                    return opus;
                }(),
                anthropic_model("claude-sonnet-5-6", "Claude Sonnet 5.6", 1797811200),
                anthropic_model("claude-sonnet-5-5", "Claude Sonnet 5.5", 1794960000),
                anthropic_model("claude-haiku-5-5", "Claude Haiku 5.5", 1792540800),
                anthropic_model("claude-fable-5-1", "Claude Fable 5.1", 1788912000),
                anthropic_model("claude-opus-5", "Claude Opus 5", 1779235200),
                anthropic_model("claude-sonnet-5", "Claude Sonnet 5", 1779148800),
                anthropic_model("claude-sonnet-4-20250514", "Claude Sonnet 4", 1747180800, true)};
    case Service::OpenAI:
        return {openai_model("gpt-4o", 1715367049, std::string(SHUTDOWN)),
                openai_reasoner("gpt-6-luna", 1785801600),
                openai_other("text-embedding-3-small", 1705948997),
                openai_model("gpt-4.1-mini", 1744588801, std::string(SHUTDOWN)),
                openai_reasoner("o3", 1744761600),
                openai_other("tts-1", 1681940951),
                openai_reasoner("gpt-6.1-sol", 1794268800),
                openai_model("gpt-4o-mini", 1721260800, std::string(SHUTDOWN)),
                openai_other("whisper-1", 1677532384),
                openai_reasoner("gpt-5.2", 1765411200),
                openai_other("dall-e-3", 1698785189),
                openai_model("gpt-4.1", 1744588800, std::string(SHUTDOWN)),
                openai_retired("gpt-5", 1754524800),
                openai_retired("gpt-4-turbo", 1712620800)};
    case Service::Ollama:
        return {ollama_model("llama3.2:latest", 1795996800), ollama_model("qwen3:8b", 1790899200),
                ollama_model("mistral:latest", 1784073600)};
    }
    return {};
}

// The handler keeps a pointer to this object, so the object must stay where it is for as long as
// the server can call it.
ChatServices::ChatServices(Era era)
    : _era(era), _anthropic(first_catalogue(Service::Anthropic)), _openai(first_catalogue(Service::OpenAI)),
      _ollama(first_catalogue(Service::Ollama)), _server([this](const Request& request) { return _reply(request); }) {}

// Takes effect from the next reply composed: _reply holds the same lock while it builds one, so a
// reply never mixes two eras. The other setters work the same way.
void ChatServices::set_era(Era era) {
    const std::lock_guard lock(_mutex);
    _era = era;
}

// Returns the set answer, or for an echo the last message's text in place of the answer's own.
// Content that is not a plain string echoes as empty text. A context above 0 also trims the echoed
// message to fit; the callers that leave it out get the message whole. The caller must hold the
// mutex.
Answer ChatServices::_answer_to(const json& body, int context) const {
    Answer answer = _answer;
    if (!answer.echo) {
        return answer;
    }
    std::string user;
    if (body.contains("messages") && body["messages"].is_array() && !body["messages"].empty()) {
        const json& last = body["messages"].back();
        if (last.is_object() && last.contains("content") && last["content"].is_string()) {
            user = last["content"].get<std::string>();
        }
    }
    if (context > 0) {
        // Ollama keeps the end of a prompt too long for its context and says nothing of it: of the user's message
        // as much as fits once the system prompt is in, and room for at least a token of reply.
        const std::size_t others = prompt_bytes(body) - user.size();
        const std::size_t room = static_cast<std::size_t>(context) * 4;
        // Compares before subtracting because the sizes are unsigned. A context of 10 tokens gives
        // 40 bytes; with 12 bytes of other messages and 4 kept for the reply, 24 fit, and a
        // message of 30 bytes loses its first 6.
        const std::size_t fits = room > others + 4 ? room - others - 4 : 0;
        if (user.size() > fits) {
            std::size_t start = user.size() - fits;
            // Here the start is cut, so the move is forward, past the rest of a split character.
            // Moving back would keep more than fits.
            while (start < user.size() && (static_cast<unsigned char>(user[start]) & 0xC0) == 0x80) {
                ++start;
            }
            user = user.substr(start);
        }
    }
    answer.texts = {user};
    return answer;
}

void ChatServices::set_answer(Answer answer) {
    const std::lock_guard lock(_mutex);
    _answer = std::move(answer);
}

// An empty key turns the comparison off: a key must still be sent, but its value doesn't matter.
// Ollama's endpoints look at no key.
void ChatServices::set_api_key(std::string key) {
    const std::lock_guard lock(_mutex);
    _api_key = std::move(key);
}

// 0 leaves the page length to the request. A small size lets a test reach a second page with few
// models, since it also overrides a larger limit in the request.
void ChatServices::set_anthropic_page_size(std::size_t size) {
    const std::lock_guard lock(_mutex);
    _anthropic_page_size = size;
}

// Affects one refusal, that of max_tokens by a reasoning model in OpenAI's chat: the error then
// holds a message alone, so a client can't go by its code or param.
void ChatServices::set_bare_refusals(bool bare) {
    const std::lock_guard lock(_mutex);
    _bare_refusals = bare;
}

void ChatServices::set_thirty_day_retention(bool kept) {
    const std::lock_guard lock(_mutex);
    _thirty_day_retention = kept;
}

// A model with a known id is replaced in place and keeps its position in the list; a new one goes
// to the end. The id is compared exactly, so an Ollama model needs its tag here.
void ChatServices::put_model(Service service, ServedModel model) {
    const std::lock_guard lock(_mutex);
    auto& catalogue = service == Service::Anthropic ? _anthropic : service == Service::OpenAI ? _openai : _ollama;
    const auto same =
        std::find_if(catalogue.begin(), catalogue.end(), [&](const ServedModel& m) { return m.id == model.id; });
    if (same != catalogue.end()) {
        *same = std::move(model);
    } else {
        catalogue.push_back(std::move(model));
    }
}

// Does nothing if the id is not there. It compares exactly too, without adding ":latest" for
// Ollama.
void ChatServices::remove_model(Service service, const std::string& id) {
    const std::lock_guard lock(_mutex);
    auto& catalogue = service == Service::Anthropic ? _anthropic : service == Service::OpenAI ? _openai : _ollama;
    std::erase_if(catalogue, [&](const ServedModel& m) { return m.id == id; });
}

// The override sees requests before any check of key or path. Returning nothing passes the request
// on to the usual answer, and an empty function removes the override.
void ChatServices::set_override(std::function<std::optional<Reply>(const Request&)> override_reply) {
    const std::lock_guard lock(_mutex);
    _override = std::move(override_reply);
}

// Finds retired models as well; _serving is the one that leaves them out. The pointer leads into
// the catalogue's vector, which put_model and remove_model may move or shift, so it is good only
// while the mutex is held.
const ServedModel* ChatServices::_find(Service service, const std::string& id) const {
    const auto& catalogue = service == Service::Anthropic ? _anthropic : service == Service::OpenAI ? _openai : _ollama;
    const std::string wanted = service == Service::Ollama ? ollama_name(id) : id;
    const auto found =
        std::find_if(catalogue.begin(), catalogue.end(), [&](const ServedModel& m) { return m.id == wanted; });
    return found == catalogue.end() ? nullptr : &*found;
}

// Gives null both for an unknown model and for one retired by today. A caller that wants to tell
// them apart has to ask _find as well.
const ServedModel* ChatServices::_serving(Service service, const std::string& id) const {
    const ServedModel* model = _find(service, id);
    return model && !(model->retired && _era == Era::Today) ? model : nullptr;
}

// Applies the same test as _serving, so a model that is listed is also one that can be found for a
// chat. The pointers are under the same rule as those from _find.
std::vector<const ServedModel*> ChatServices::_listed(Service service) const {
    const auto& catalogue = service == Service::Anthropic ? _anthropic : service == Service::OpenAI ? _openai : _ollama;
    std::vector<const ServedModel*> listed;
    for (const auto& model : catalogue) {
        if (!(model.retired && _era == Era::Today)) {
            listed.push_back(&model);
        }
    }
    return listed;
}

// In the earlier era models don't think, so their replies have no thinking blocks and a cap goes
// wholly to text.
int ChatServices::_thinking(const ServedModel& model) const {
    return _era == Era::Today ? model.thinking_tokens : 0;
}

Reply ChatServices::_reply(const Request& request) {
    std::function<std::optional<Reply>(const Request&)> override_reply;
    {
        // The override is copied out and then run with the lock released, so it may call the
        // setters, which would otherwise wait for a lock that its own thread holds. It may also
        // block without holding up the test's thread.
        const std::lock_guard lock(_mutex);
        override_reply = _override;
    }
    if (override_reply) {
        if (auto reply = override_reply(request)) {
            return *std::move(reply);
        }
    }
    // Held until the reply is built, which covers the reads in the endpoint methods and the model
    // pointers they use.
    const std::lock_guard lock(_mutex);
    const std::string_view target = request.path;
    const auto question = target.find('?');
    // With no "?" the position is npos and substr gives the whole target. The views point into the
    // request, which outlives them here.
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (request.method == "POST" && path == "/v1/messages") {
        return _anthropic_chat(request);
    }
    if (request.method == "POST" && path == "/v1/chat/completions") {
        return _openai_chat(request);
    }
    if (request.method == "POST" && path == "/v1/responses") {
        return _openai_responses(request);
    }
    if (request.method == "POST" && path == "/api/chat") {
        return _ollama_chat(request);
    }
    if (request.method == "GET" && path == "/v1/models") {
        // Anthropic and OpenAI share this path, so the headers decide. Either one is enough, so
        // that a request missing the other gets Anthropic's error about it; a request with neither
        // is answered as OpenAI's.
        const bool anthropic = request.header("x-api-key") || request.header("anthropic-version");
        return anthropic ? _anthropic_list(request, query) : _openai_list(request);
    }
    if (request.method == "GET" && path == "/api/tags") {
        return _ollama_list();
    }
    // Reached for a known path with the wrong method too. The body is plain text, so a client that
    // expects a JSON error has to cope without one.
    Reply not_found;
    not_found.status = 404;
    not_found.reason = "Not Found";
    not_found.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    not_found.body = "404 page not found";
    return not_found;
}

// The checks run in a fixed order: key, version, body, max_tokens, model, retention. A request
// with several mistakes therefore gets the error for the first one, and tests of a later check
// must pass the earlier ones.
Reply ChatServices::_anthropic_chat(const Request& request) const {
    const auto key = request.header("x-api-key");
    if (!key || key->empty()) {
        return anthropic_error(401, "Unauthorized", "authentication_error", "x-api-key header is required");
    }
    if (!_api_key.empty() && *key != _api_key) {
        return anthropic_error(401, "Unauthorized", "authentication_error", "invalid x-api-key");
    }
    const auto version = request.header("anthropic-version");
    if (!version) {
        return anthropic_error(400, "Bad Request", "invalid_request_error", "anthropic-version: header is required");
    }
    if (*version != ANTHROPIC_VERSION) {
        return anthropic_error(400, "Bad Request", "invalid_request_error",
                               "anthropic-version: invalid version: " + *version);
    }
    // With exceptions off, a failed parse gives a discarded value, which is not an object, so the
    // one check covers broken JSON as well as valid JSON such as a list.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return anthropic_error(400, "Bad Request", "invalid_request_error",
                               "There was an error parsing the body of your request.");
    }
    const auto max_tokens = integer_member(body, "max_tokens");
    if (!max_tokens) {
        return anthropic_error(400, "Bad Request", "invalid_request_error", "max_tokens: Field required");
    }
    // The body is const, and reading a missing member of a const object is undefined in nlohmann's
    // library, so contains has to come first. A missing model leaves an empty id, which ends in
    // the 404 below.
    const std::string id = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
    const ServedModel* model = _serving(Service::Anthropic, id);
    if (!model) {
        return anthropic_error(404, "Not Found", "not_found_error", "model: " + id);
    }
    if (model->needs_thirty_day_retention && !_thirty_day_retention) {
        return anthropic_error(400, "Bad Request", "invalid_request_error", std::string(NEEDS_RETENTION));
    }

    const int thinking = _thinking(*model);
    const Answer answer = _answer_to(body);
    const Outcome out = write_reply(answer, thinking, max_tokens, room_left(*model, body));
    // A refusal goes out whole, whatever the cap, so it takes the answer's own texts instead of
    // the cut ones. Those can still hold empty pieces, which the loop below skips.
    std::vector<std::string> texts = answer.declines ? answer.texts : out.texts;
    // The earlier era sends one text block; today's sends a block per piece, so a client has to
    // join them.
    if (_era == Era::Y2025 && texts.size() > 1) {
        texts = {joined(texts)};
    }
    json content = json::array();
    // Goes by the model's thinking, not by how much the cap allowed. With max_tokens at 100 and
    // 400 tokens of thinking, the content is a thinking block with no text after it and the stop
    // reason is "max_tokens". The thinking text is empty, so a client must not take the first
    // block for the answer.
    if (thinking > 0) {
        content.push_back({{"type", "thinking"}, {"thinking", ""}, {"signature", SIGNATURE}});
        if (answer.redacted_thinking) {
            content.push_back({{"type", "redacted_thinking"}, {"data", REDACTED}});
        }
    }
    for (const auto& text : texts) {
        if (!text.empty()) {
            content.push_back({{"type", "text"}, {"text", text}});
        }
    }
    std::string stop_reason = "end_turn";
    // Tested first because write_reply may have reported a cut for the refusal's text, and the
    // refusal is the reason that counts.
    if (answer.declines) {
        stop_reason = "refusal";
    } else if (out.stop == Outcome::Stop::Cap) {
        stop_reason = "max_tokens";
    } else if (out.stop == Outcome::Stop::Context) {
        stop_reason = "model_context_window_exceeded";
    }
    const json reply{{"id", "msg_01StovrinTestReply"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"model", model->id},
                     {"content", content},
                     {"stop_reason", stop_reason},
                     {"stop_sequence", nullptr},
                     {"usage", {{"input_tokens", tokens(prompt_bytes(body))}, {"output_tokens", out.output}}}};
    return Reply::json(reply.dump());
}

// OpenAI's answers to a request without the right key or with a body that is not a JSON object, as both its chat
// and its Responses endpoints give them; otherwise the body, read.
std::optional<Reply> ChatServices::_openai_refusal(const Request& request, json& body) const {
    const auto authorization = request.header("Authorization");
    // "Bearer " is 7 characters, so a header of exactly that length has no key after it.
    if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() == 7) {
        return openai_error(401, "Unauthorized",
                            "You didn't provide an API key. You need to provide your API key in an Authorization "
                            "header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                            nullptr, nullptr);
    }
    if (!_api_key.empty() && authorization->substr(7) != _api_key) {
        return openai_error(401, "Unauthorized", "Incorrect API key provided.", nullptr, "invalid_api_key");
    }
    // The caller's body is overwritten even when the parse fails, so it may be used only when no
    // refusal comes back.
    body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return openai_error(400, "Bad Request",
                            "We could not parse the JSON body of your request. (HINT: This likely means you aren't "
                            "using your HTTP library correctly.)",
                            nullptr, nullptr);
    }
    return std::nullopt;
}

Reply ChatServices::_openai_chat(const Request& request) const {
    json body;
    if (std::optional<Reply> refused = _openai_refusal(request, body)) {
        return *refused;
    }
    const bool has_max_tokens = body.contains("max_tokens");
    const bool has_completion_tokens = body.contains("max_completion_tokens");
    if (has_max_tokens && has_completion_tokens) {
        return openai_error(400, "Bad Request",
                            "max_tokens and max_completion_tokens cannot both be set. Use max_completion_tokens.",
                            nullptr, "invalid_parameter_combination");
    }
    const std::string id = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
    // Looked up twice to choose the message: a model found here but not served is a retired one
    // and is called deprecated, while an unknown one is said not to exist. Both share a status and
    // code.
    const ServedModel* known = _find(Service::OpenAI, id);
    const ServedModel* model = _serving(Service::OpenAI, id);
    if (!model) {
        const std::string message = known ? "The model `" + id +
                                                "` has been deprecated, learn more here: "
                                                "https://platform.openai.com/docs/deprecations"
                                          : "The model `" + id + "` does not exist or you do not have access to it.";
        return openai_error(404, "Not Found", message, nullptr, "model_not_found");
    }
    if (!model->chats) {
        return openai_error(404, "Not Found",
                            "This is not a chat model and thus not supported in the v1/chat/completions endpoint. "
                            "Did you mean to use v1/completions?",
                            "model", nullptr);
    }
    if (model->responses_only) {
        return openai_error(404, "Not Found", std::string(RESPONSES_ONLY), "model", nullptr);
    }
    // Only today's era enforces this. In the earlier one the same model takes max_tokens, and the
    // value becomes the cap below.
    if (has_max_tokens && _era == Era::Today && model->length_field == LengthField::CompletionTokensOnly) {
        if (_bare_refusals) {
            return Reply::json(json{{"error", {{"message", UNSUPPORTED_MAX_TOKENS}}}}.dump(), 400, "Bad Request");
        }
        return openai_error(400, "Bad Request", std::string(UNSUPPORTED_MAX_TOKENS), "max_tokens",
                            "unsupported_parameter");
    }
    // The opposite case, a server that knows only the older field. The error's "message" is an
    // object here and not a string, so a client that reads it as text has to allow for that. The
    // extra braces around the inner object make it a list of one.
    if (has_completion_tokens && model->length_field == LengthField::MaxTokensOnly) {
        const json detail{{"detail",
                           {{{"type", "extra_forbidden"},
                             {"loc", {"body", "max_completion_tokens"}},
                             {"msg", "Extra inputs are not permitted"},
                             {"input", body["max_completion_tokens"]}}}}};
        const json error{{"object", "error"},
                         {"message", detail},
                         {"type", "invalid_request_error"},
                         {"param", nullptr},
                         {"code", nullptr}};
        return Reply::json(error.dump(), 422, "Unprocessable Entity");
    }

    // At most one of the two is present by now. Neither, or a value that is not an integer, means
    // no cap.
    const auto cap =
        has_completion_tokens ? integer_member(body, "max_completion_tokens") : integer_member(body, "max_tokens");
    const int reasoning = _thinking(*model);
    // Inline thinking is added after the echo has been read, and before the cut so that it uses up
    // the cap. It is separate from the hidden reasoning, which shows only in the usage numbers.
    const Answer answer = thinking_inline(_answer_to(body), model->inline_thinking);
    const Outcome out = write_reply(answer, reasoning, cap, room_left(*model, body));
    json message{{"role", "assistant"}};
    // A refusal swaps the two members: the content is null and the text stands under "refusal".
    // Otherwise the content is a string, which is empty when reasoning took the whole cap.
    if (answer.declines) {
        message["content"] = nullptr;
        message["refusal"] = joined(answer.texts);
    } else {
        message["content"] = joined(out.texts);
        message["refusal"] = nullptr;
    }
    message["annotations"] = json::array();
    // The triple brace after "choices" matters: nlohmann reads a list of name and value pairs as
    // an object, and the further pair of braces makes it an array with one object.
    const json reply{{"id", "chatcmpl-StovrinTestReply"},
                     {"object", "chat.completion"},
                     {"created", ANSWERED_AT},
                     {"model", model->id},
                     {"choices",
                      {{{"index", 0},
                        {"message", message},
                        {"logprobs", nullptr},
                        {"finish_reason", out.stop == Outcome::Stop::Done || answer.declines ? "stop" : "length"}}}},
                     {"usage",
                      {{"prompt_tokens", tokens(prompt_bytes(body))},
                       {"completion_tokens", out.output},
                       {"total_tokens", tokens(prompt_bytes(body)) + out.output},
                       {"completion_tokens_details", {{"reasoning_tokens", out.thinking}}}}}};
    return Reply::json(reply.dump());
}

Reply ChatServices::_openai_responses(const Request& request) const {
    json body;
    if (std::optional<Reply> refused = _openai_refusal(request, body)) {
        return *refused;
    }
    // Catches a client that sends a chat request's fields to this endpoint. The error names the
    // first one in this order, not in the order of the request.
    for (const char* moved : {"messages", "max_tokens", "max_completion_tokens"}) {
        if (body.contains(moved)) {
            return openai_error(400, "Bad Request", "Unsupported parameter: '" + std::string(moved) + "'.", moved,
                                "unsupported_parameter");
        }
    }
    const std::string id = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
    const ServedModel* model = _serving(Service::OpenAI, id);
    // Retired and unknown models get the same message here, unlike in the chat.
    if (!model) {
        return openai_error(404, "Not Found", "The model `" + id + "` does not exist or you do not have access to it.",
                            nullptr, "model_not_found");
    }
    if (!body.contains("input") || !body["input"].is_string()) {
        return openai_error(400, "Bad Request", "Missing required parameter: 'input'.", "input",
                            "missing_required_parameter");
    }
    // The chat's reckoning, with the instructions and input in place of the messages.
    const json as_chat{{"messages",
                        {{{"role", "system"}, {"content", body.value("instructions", std::string())}},
                         {{"role", "user"}, {"content", body["input"]}}}}};
    const int reasoning = _thinking(*model);
    const Answer answer = _answer_to(as_chat);
    const Outcome out =
        write_reply(answer, reasoning, integer_member(body, "max_output_tokens"), room_left(*model, as_chat));
    const bool cut = out.stop != Outcome::Stop::Done && !answer.declines;
    json output = json::array();
    // The reasoning item comes before the message, so a client can't take the first output item
    // for the answer. With max_output_tokens at 500 and 600 tokens of reasoning, it is the sole
    // item: no message follows and the status is "incomplete".
    if (reasoning > 0) {
        output.push_back({{"id", "rs_StovrinTestReply"}, {"type", "reasoning"}, {"summary", json::array()}});
    }
    json content = json::array();
    if (answer.declines) {
        content.push_back({{"type", "refusal"}, {"refusal", joined(answer.texts)}});
    } else if (!out.texts.empty()) {
        content.push_back({{"type", "output_text"}, {"annotations", json::array()}, {"text", joined(out.texts)}});
    }
    if (!content.empty()) {
        output.push_back({{"id", "msg_StovrinTestReply"},
                          {"type", "message"},
                          {"status", cut ? "incomplete" : "completed"},
                          {"role", "assistant"},
                          {"content", content}});
    }
    const json reply{
        {"id", "resp_StovrinTestReply"},
        {"object", "response"},
        {"created_at", ANSWERED_AT},
        {"status", cut ? "incomplete" : "completed"},
        {"error", nullptr},
        {"incomplete_details", cut ? json{{"reason", "max_output_tokens"}} : json(nullptr)},
        {"instructions", body.contains("instructions") ? body["instructions"] : json(nullptr)},
        {"max_output_tokens", body.contains("max_output_tokens") ? body["max_output_tokens"] : json(nullptr)},
        {"model", model->id},
        {"output", output},
        {"usage",
         {{"input_tokens", tokens(prompt_bytes(as_chat))},
          {"output_tokens", out.output},
          {"output_tokens_details", {{"reasoning_tokens", out.thinking}}},
          {"total_tokens", tokens(prompt_bytes(as_chat)) + out.output}}}};
    return Reply::json(reply.dump());
}

Reply ChatServices::_ollama_chat(const Request& request) const {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        return ollama_error(400, "Bad Request", "invalid character in request body");
    }
    const std::string id = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
    // An empty name is caught before the lookup, where it would turn into ":latest" and be
    // reported as not found.
    if (id.empty()) {
        return ollama_error(400, "Bad Request", "model is required");
    }
    const ServedModel* model = _serving(Service::Ollama, id);
    if (!model) {
        return ollama_error(404, "Not Found", "model '" + id + "' not found");
    }
    std::optional<std::int64_t> cap;
    int context = 0;
    if (body.contains("options") && body["options"].is_object()) {
        // A negative num_predict is taken as no cap, while 0 is a real cap that allows no output.
        if (const auto predict = integer_member(body["options"], "num_predict"); predict && *predict >= 0) {
            cap = predict;
        }
        context = static_cast<int>(integer_member(body["options"], "num_ctx").value_or(0));
    }
    // The context in force: the request's num_ctx if above 0, otherwise the model's. _answer_to
    // needs it worked out, while room_left makes the same choice from the raw value.
    const int window = context > 0 ? context : model->context_tokens;
    const Answer asked = _answer_to(body, window);
    const Answer answer = thinking_inline(asked, model->inline_thinking);
    // What a context too small for the prompt kept of it.
    json kept = body;
    if (asked.echo && window > 0 && kept.contains("messages") && kept["messages"].is_array() &&
        !kept["messages"].empty()) {
        // Taken from the answer before the inline thinking was added, since the thinking is not
        // part of the prompt. Without this step the room would be measured against the untrimmed
        // message and come out as 0 or less, leaving no reply.
        kept["messages"].back()["content"] = joined(asked.texts);
    }
    // Passes 0 for thinking because an Ollama model's reasoning is in the text already.
    const Outcome out = write_reply(answer, 0, cap, room_left(*model, kept, context));
    const std::string text = answer.declines ? joined(answer.texts) : joined(out.texts);
    const std::string done_reason = out.stop == Outcome::Stop::Done || answer.declines ? "stop" : "length";
    const auto chunk = [&](const std::string& content) {
        // Gives the name as the request wrote it, so a request for "mistral" is not answered with
        // "mistral:latest".
        return json{{"model", id},
                    {"created_at", rfc3339(ANSWERED_AT)},
                    {"message", {{"role", "assistant"}, {"content", content}}},
                    {"done", false}};
    };
    json last = chunk(text);
    last["done"] = true;
    last["done_reason"] = done_reason;
    last["total_duration"] = 912345678;
    last["prompt_eval_count"] = tokens(prompt_bytes(body));
    last["eval_count"] = out.output;
    // Ollama streams unless the request says "stream": false: a line per piece, then the last with no content.
    if (!(body.contains("stream") && body["stream"] == false)) {
        Reply streamed;
        streamed.headers = {{"Content-Type", "application/x-ndjson"}};
        for (const auto& piece : answer.declines ? answer.texts : out.texts) {
            streamed.body += chunk(piece).dump() + "\n";
        }
        // The text has gone out in the lines before, so a client that adds up the contents would
        // have it twice if the last line kept it. That line still carries the done reason and the
        // counts.
        last["message"]["content"] = "";
        streamed.body += last.dump() + "\n";
        return streamed;
    }
    return Reply::json(last.dump());
}

Reply ChatServices::_anthropic_list(const Request& request, std::string_view query) const {
    const auto key = request.header("x-api-key");
    if (!key || key->empty()) {
        return anthropic_error(401, "Unauthorized", "authentication_error", "x-api-key header is required");
    }
    if (!_api_key.empty() && *key != _api_key) {
        return anthropic_error(401, "Unauthorized", "authentication_error", "invalid x-api-key");
    }
    // An absent header compares unequal to the version, so one test covers both missing and wrong,
    // with the same message for each.
    if (request.header("anthropic-version") != ANTHROPIC_VERSION) {
        return anthropic_error(400, "Bad Request", "invalid_request_error", "anthropic-version: header is required");
    }
    std::size_t size = ANTHROPIC_DEFAULT_PAGE;
    if (const auto limit = query_field(query, "limit")) {
        // strtol gives 0 for text that is not a number, which the range check then refuses along
        // with 0 and negative limits.
        const long asked = std::strtol(limit->c_str(), nullptr, 10);
        if (asked < 1 || asked > static_cast<long>(ANTHROPIC_LARGEST_PAGE)) {
            return anthropic_error(400, "Bad Request", "invalid_request_error",
                                   "limit: Input should be between 1 and 1000");
        }
        size = static_cast<std::size_t>(asked);
    }
    if (_anthropic_page_size > 0) {
        size = std::min(size, _anthropic_page_size);
    }
    std::vector<const ServedModel*> models = _listed(Service::Anthropic);
    // Newest first. A stable sort keeps models with equal dates in catalogue order, so pages
    // fetched by separate requests agree and after_id neither skips nor repeats a model.
    std::stable_sort(models.begin(), models.end(),
                     [](const ServedModel* a, const ServedModel* b) { return a->created > b->created; });
    auto first = models.begin();
    if (const auto after = query_field(query, "after_id")) {
        first = std::find_if(models.begin(), models.end(), [&](const ServedModel* m) { return m->id == *after; });
        if (first == models.end()) {
            return anthropic_error(404, "Not Found", "not_found_error", "after_id: " + *after);
        }
        // The page starts after the named model. If that was the last one, the page is empty:
        // has_more is false and both ids are null.
        ++first;
    }
    // Compares distances first, because moving an iterator past the end is undefined. With the
    // first catalogue in today's era 7 models are listed, so a page size of 3 gives pages of 3, 3
    // and 1, with has_more true, true and false.
    const auto end = models.end() - first > static_cast<std::ptrdiff_t>(size)
                         ? first + static_cast<std::ptrdiff_t>(size)
                         : models.end();
    json data = json::array();
    for (auto at = first; at != end; ++at) {
        data.push_back({{"type", "model"},
                        {"id", (*at)->id},
                        {"display_name", (*at)->display_name},
                        {"created_at", rfc3339((*at)->created)}});
    }
    const json page{{"data", data},
                    {"has_more", end != models.end()},
                    {"first_id", data.empty() ? json(nullptr) : data.front()["id"]},
                    {"last_id", data.empty() ? json(nullptr) : data.back()["id"]}};
    return Reply::json(page.dump());
}

Reply ChatServices::_openai_list(const Request& request) const {
    // The same key checks as in _openai_refusal, which can't be used here because it also refuses
    // a request without a JSON object as its body.
    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() == 7) {
        return openai_error(401, "Unauthorized",
                            "You didn't provide an API key. You need to provide your API key in an Authorization "
                            "header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                            nullptr, nullptr);
    }
    if (!_api_key.empty() && authorization->substr(7) != _api_key) {
        return openai_error(401, "Unauthorized", "Incorrect API key provided.", nullptr, "invalid_api_key");
    }
    json data = json::array();
    // Lists models that can't chat as well, with nothing in the entry to mark them, so a client
    // has to tell by the id. A shutdown date that isn't set goes out as null.
    for (const ServedModel* model : _listed(Service::OpenAI)) {
        data.push_back({{"id", model->id},
                        {"object", "model"},
                        {"created", model->created},
                        {"owned_by", "system"},
                        {"shutdown_date", model->shutdown_date.empty() ? json(nullptr) : json(model->shutdown_date)}});
    }
    return Reply::json(json{{"object", "list"}, {"data", data}}.dump());
}

Reply ChatServices::_ollama_list() const {
    json models = json::array();
    for (const ServedModel* model : _listed(Service::Ollama)) {
        // Both name members hold the full id with its tag. The size, digest and details are the
        // same for each model, so a test can't tell models apart by them.
        models.push_back({{"name", model->id},
                          {"model", model->id},
                          {"modified_at", rfc3339(model->created)},
                          {"size", 2019393189},
                          {"digest", "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"},
                          {"details", {{"format", "gguf"}, {"quantization_level", "Q4_K_M"}}}});
    }
    return Reply::json(json{{"models", models}}.dump());
}

} // namespace stovrin::test
