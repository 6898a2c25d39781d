#include "providers/model_directory.h"

#include "providers/json_shape.h"
#include "providers/provider_catalogue.h"
#include "text/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace stovrin::providers {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A list is a convenience: it waits less than a refinement would, and a fetch ends within its total time however
// the server dribbles its bytes, so that neither the fetch nor its thread lives on.
constexpr ClientLimits LIST_LIMITS{.idle = std::chrono::seconds(20), .total = std::chrono::seconds(30)};
// Anthropic gives at most this many models a page (its "limit" runs from 1 to 1000); a service that pages on past
// the last bound is cut off there.
constexpr int ANTHROPIC_PAGE_SIZE = 1000;
constexpr int MOST_PAGES = 20;

// The limits of one page: what is left of the fetch's total time. A page asked for once it has run out ends timed
// out at once (the HTTP layer gives every exchange at least a millisecond).
ClientLimits page_limits(ClientLimits limits, Clock::time_point deadline) {
    limits.total = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return limits;
}

// A member that is absent, null or of another type reads as an empty string, where a plain get
// would throw.
std::string text_member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// For a query value: everything but the unreserved characters percent-encoded.
std::string query_value(std::string_view text) {
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be signed, and a negative value would index HEX out of range. As
        // unsigned, byte 0xC3 splits into 0xC and 0x3 and is written %C3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

std::vector<ModelInfo> anthropic_models(const std::string& api_key, const std::optional<std::string>& base_url,
                                        ClientLimits limits, Clock::time_point deadline) {
    const std::string first =
        _endpoint_url(ANTHROPIC_ROOT, "/v1/models", base_url) + "?limit=" + std::to_string(ANTHROPIC_PAGE_SIZE);
    const std::vector<std::string> headers{"x-api-key: " + api_key,
                                           "anthropic-version: " + std::string(ANTHROPIC_VERSION)};
    std::vector<ModelInfo> models;
    std::string url = first;
    for (int page = 0; page < MOST_PAGES && models.size() < MOST_LISTED_MODELS; ++page) {
        ModelPage read =
            _model_page(ModelListKind::Anthropic, _get(url, headers, page_limits(limits, deadline), ANTHROPIC_ROOT));
        const std::size_t room = MOST_LISTED_MODELS - models.size();
        if (read.models.size() > room) {
            read.models.resize(room);
        }
        models.insert(models.end(), std::make_move_iterator(read.models.begin()),
                      std::make_move_iterator(read.models.end()));
        if (!read.has_more || read.last_id.empty()) {
            break;
        }
        url = first + "&after_id=" + query_value(read.last_id);
    }
    return models;
}

std::vector<ModelInfo> openai_models(const std::string& api_key, const std::optional<std::string>& base_url,
                                     ClientLimits limits) {
    std::vector<ModelInfo> models =
        _model_page(ModelListKind::OpenAI, _get(_endpoint_url(OPENAI_ROOT, "/v1/models", base_url),
                                                {"Authorization: Bearer " + api_key}, limits, OPENAI_ROOT))
            .models;
    // Created times 5, 0, 9, 0 become 9, 5, 0, 0: models without a time go last, and equal ones
    // keep the service's order.
    std::stable_sort(models.begin(), models.end(),
                     [](const ModelInfo& a, const ModelInfo& b) { return a.created > b.created; });
    return models;
}

std::vector<ModelInfo> ollama_models(const std::optional<std::string>& base_url, ClientLimits limits) {
    return _model_page(ModelListKind::Ollama,
                       _get(_endpoint_url(OLLAMA_ROOT, "/api/tags", base_url), {}, limits, OLLAMA_ROOT))
        .models;
}

// A list is read for the members of its entries that make a ModelInfo, and entries without a readable id, and those
// past MOST_LISTED_MODELS, are left out as they are read, so that the memory a list takes follows the models it
// keeps, however many the body holds.
using json_shape::Shape;
using json_shape::VALUE;

bool has_text(const json& entry, std::string_view name) {
    const auto found = entry.find(name);
    // The type is checked first because get_ref throws on a value that is not a string.
    return found != entry.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// Characters that make a text read as another, or as nothing a writer could type: the controls (C0, DEL, C1), the
// bidirectional formatting characters ("gpt-6-luna" after U+202E reads "anul-6-tpg"), and U+FFFD, which the reader
// puts in place of a C0 control.
bool unreadable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C || c == 0xFFFD;
}

bool readable(std::string_view text) {
    while (!text.empty()) {
        const text::utf8::Step step = text::utf8::decode_one(text);
        if (!step.code_point || unreadable(*step.code_point)) {
            return false;
        }
        text.remove_prefix(step.length);
    }
    return true;
}

// A member that the entry's row shows, when it is there, reads as what it is.
bool readable_member(const json& entry, std::string_view name) {
    const auto found = entry.find(name);
    return found == entry.end() || !found->is_string() || readable(found->get_ref<const std::string&>());
}

void add_listed_model(json& entries, json&& entry) {
    if (entries.size() < MOST_LISTED_MODELS && entry.is_object() && has_text(entry, "id") &&
        readable_member(entry, "id") && readable_member(entry, "shutdown_date")) {
        entries.push_back(std::move(entry));
    }
}

void add_installed_model(json& entries, json&& entry) {
    if (entries.size() >= MOST_LISTED_MODELS || !entry.is_object()) {
        return;
    }
    // The name, as _model_page takes it, or the model where there is no name.
    const std::string_view id_member = has_text(entry, "name") ? "name" : "model";
    if (has_text(entry, id_member) && readable_member(entry, id_member) && readable_member(entry, "shutdown_date")) {
        entries.push_back(std::move(entry));
    }
}

// A member that _model_page reads must be named in these shapes, or it is dropped in parsing and
// looks absent. Only the address of VALUE is taken, so it need not be constructed before them.
const Shape LISTED_MODEL{
    .members = {{"id", &VALUE}, {"display_name", &VALUE}, {"shutdown_date", &VALUE}, {"created", &VALUE}}};
const Shape LISTED_MODELS{.elements = &LISTED_MODEL, .add = add_listed_model};
const Shape MODEL_LIST{.members = {{"data", &LISTED_MODELS}, {"has_more", &VALUE}, {"last_id", &VALUE}}};
const Shape INSTALLED_MODEL{
    .members = {
        {"name", &VALUE}, {"model", &VALUE}, {"display_name", &VALUE}, {"shutdown_date", &VALUE}, {"created", &VALUE}}};
const Shape INSTALLED_MODELS{.elements = &INSTALLED_MODEL, .add = add_installed_model};
const Shape INSTALLED_LIST{.members = {{"models", &INSTALLED_MODELS}}};

// Ids of an OpenAI list that name models which do not chat.
constexpr std::array<std::string_view, 12> NOT_CHAT{"embedding", "tts",   "whisper",  "dall-e", "moderation", "davinci",
                                                    "babbage",   "image", "realtime", "audio",  "transcribe", "sora"};

// What the run knows of one source's list.
struct Entry {
    bool claimed = false;
    bool fetched = false;
    std::optional<std::vector<ModelInfo>> models;
    std::uint64_t kept_at = 0; // the generation that keeping `models` made
};

using SourceKey = std::tuple<std::string, std::string, std::string>;

// Trailing slashes are cut, so "host/" and "host" share an entry, as do a missing and an empty
// base URL. All three parts are strings, so swapping two of them would still compile.
SourceKey key_of(const ModelSource& source) {
    std::string base_url = source.base_url.value_or(std::string());
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.pop_back();
    }
    return {source.provider, base_url, source.api_key};
}

class Directory final {
public:
    bool claim(const ModelSource& source) {
        const std::lock_guard lock(_mutex);
        Entry& entry = _entries[key_of(source)];
        if (entry.claimed || entry.fetched) {
            return false;
        }
        entry.claimed = true;
        return true;
    }
    void keep(const ModelSource& source, std::optional<std::vector<ModelInfo>> models) {
        const std::lock_guard lock(_mutex);
        Entry& entry = _entries[key_of(source)];
        entry.fetched = true;
        entry.models = std::move(models);
        entry.kept_at = ++_generation;
    }
    std::optional<std::vector<ModelInfo>> cached(const ModelSource& source) const {
        const std::lock_guard lock(_mutex);
        const auto found = _entries.find(key_of(source));
        return found == _entries.end() ? std::nullopt : found->second.models;
    }
    std::optional<std::uint64_t> kept_at(const ModelSource& source) const {
        const std::lock_guard lock(_mutex);
        const auto found = _entries.find(key_of(source));
        if (found == _entries.end() || !found->second.models) {
            return std::nullopt;
        }
        return found->second.kept_at;
    }
    std::uint64_t generation() const { return _generation; }
    void clear() {
        const std::lock_guard lock(_mutex);
        _entries.clear();
        ++_generation;
    }

private:
    mutable std::mutex _mutex;
    std::map<SourceKey, Entry> _entries;
    std::atomic<std::uint64_t> _generation{0};
};

// Never destroyed: a fetch on a detached thread may still keep its list while the process exits.
Directory& directory() {
    // A function-local static is initialized once even when several threads arrive first together.
    static Directory* const instance = new Directory;
    return *instance;
}

} // namespace

ModelPage _model_page(ModelListKind kind, const std::string& body) {
    const json reply = _parse_reply(body, kind == ModelListKind::Ollama ? INSTALLED_LIST : MODEL_LIST);
    ModelPage page;
    // at() throws when the member is absent, so an unrelated object is not taken for an empty
    // list.
    const json& entries = reply.at(kind == ModelListKind::Ollama ? "models" : "data");
    for (const json& entry : entries) {
        if (!entry.is_object()) {
            continue;
        }
        ModelInfo model;
        model.id = text_member(entry, kind == ModelListKind::Ollama ? "name" : "id");
        if (model.id.empty() && kind == ModelListKind::Ollama) {
            model.id = text_member(entry, "model");
        }
        if (model.id.empty()) {
            continue;
        }
        model.display_name = text_member(entry, "display_name");
        model.shutdown_date = text_member(entry, "shutdown_date");
        // A time given as a fraction or a string is ignored and stays 0, which sorts the model
        // last in an OpenAI list.
        if (const auto created = entry.find("created"); created != entry.end() && created->is_number_integer()) {
            model.created = created->get<std::int64_t>();
        }
        page.models.push_back(std::move(model));
    }
    if (kind == ModelListKind::Anthropic) {
        // The default covers only an absent member; a has_more that is not a boolean throws. For
        // the other kinds both fields keep their defaults.
        page.has_more = reply.value("has_more", false);
        page.last_id = text_member(reply, "last_id");
    }
    return page;
}

std::vector<ModelInfo> list_models(ModelListKind kind, const std::string& api_key,
                                   const std::optional<std::string>& base_url, std::optional<ClientLimits> limits) {
    ClientLimits chosen = limits.value_or(LIST_LIMITS);
    if (!chosen.total) {
        chosen.total = LIST_LIMITS.total;
    }
    switch (kind) {
    case ModelListKind::Anthropic:
        return anthropic_models(api_key, base_url, chosen, Clock::now() + *chosen.total);
    case ModelListKind::OpenAI:
        return openai_models(api_key, base_url, chosen);
    case ModelListKind::Ollama:
        return ollama_models(base_url, chosen);
    }
    return {};
}

bool chat_model(const ModelInfo& model) {
    // Matches anywhere in the id and is case-sensitive: "x-audio-1" is left out for "audio",
    // "x-Audio-1" is not.
    return std::none_of(NOT_CHAT.begin(), NOT_CHAT.end(),
                        [&](std::string_view word) { return model.id.find(word) != std::string::npos; });
}

std::vector<std::string> suggested_models(const std::vector<ModelInfo>& models, std::size_t count) {
    std::vector<std::string> ids;
    for (const ModelInfo& model : models) {
        // The order of the input is kept, so the result is newest first only if the list is.
        if (ids.size() == count) {
            break;
        }
        if (model.shutdown_date.empty() && chat_model(model)) {
            ids.push_back(model.id);
        }
    }
    return ids;
}

bool claim_models_fetch(const ModelSource& source) {
    return directory().claim(source);
}

std::optional<std::vector<ModelInfo>> fetch_models(const ModelSource& source, std::optional<ClientLimits> limits) {
    std::optional<std::vector<ModelInfo>> models;
    const ProviderInfo* row = find_provider(source.provider);
    // Without a base URL such a provider's list would come from OpenAI's service, which would be handed a key meant
    // for another.
    if (row != nullptr && (!row->needs_base_url || has_base_url(source.base_url))) {
        try {
            models = list_models(row->list_kind, source.api_key, source.base_url, limits);
        } catch (...) {
            models.reset();
        }
    }
    directory().keep(source, models);
    return models;
}

std::optional<std::vector<ModelInfo>> cached_models(const ModelSource& source) {
    return directory().cached(source);
}

std::uint64_t models_generation() {
    return directory().generation();
}

std::optional<std::uint64_t> list_generation(const ModelSource& source) {
    return directory().kept_at(source);
}

void _forget_models() {
    directory().clear();
}

} // namespace stovrin::providers
