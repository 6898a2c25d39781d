/*
 * Holds the table of chat providers and answers questions about a provider by looking up its row
 * by name. send_chat calls the client function of the row it finds; when the service reports the
 * model as not found, it fetches that source's model list and throws the error again with the list
 * added to its message. The lookups do not throw on an unknown name but give a fallback, which
 * differs from one to the next. Nothing here changes at run time: fetched lists are kept by the
 * model directory.
 */
#include "providers/provider_catalogue.h"

#include "providers/errors.h"

#include <algorithm>
#include <stdexcept>

namespace stovrin::providers {
namespace {

// How many models a box names for a missing one: of a cloud service's list, the newest few that chat; of a local
// server's installed models, as many as a few lines of the box hold, and how many more there are.
constexpr std::size_t SUGGESTED_MODELS = 6;
constexpr std::size_t NAMED_INSTALLED_MODELS = 20;

// These adapters give the request functions one signature, so that a row can hold any of them as
// its `client`.
ChatReply anthropic_client(const ChatRequest& r) {
    return request_anthropic(r.api_key, r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

ChatReply openai_client(const ChatRequest& r) {
    return request_openai(r.api_key, r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

// The request's key is left unused, in keeping with a row that asks for none.
ChatReply ollama_client(const ChatRequest& r) {
    return request_ollama(r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

// OpenAI's protocol to the service that the base URL names. request_openai falls back on OpenAI's own service
// without one, which would hand that service a key meant for another.
ChatReply compatible_client(const ChatRequest& r) {
    // This is no ServiceError, so it passes through send_chat's handler without a model list being
    // fetched.
    if (!has_base_url(r.base_url)) {
        throw std::runtime_error(std::string(NO_BASE_URL_MESSAGE));
    }
    return request_openai(r.api_key, r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

} // namespace

// The order matters: the first row is the default provider and lends its key id to
// legacy_key_id_for. The names are the lookup keys, so changing one makes find_provider miss it
// for callers that still pass the old one.
const std::array<ProviderInfo, 4> PROVIDERS = {{
    {"Anthropic (Claude)", "claude-sonnet-5-5", true, false, "anthropic", anthropic_client, ModelListKind::Anthropic},
    {"OpenAI (GPT)", "gpt-6-luna", true, false, "openai", openai_client, ModelListKind::OpenAI},
    {"Ollama (Local)", "llama3", false, false, "ollama", ollama_client, ModelListKind::Ollama},
    {"OpenAI-Compatible", "your-model-id", true, true, "custom", compatible_client, ModelListKind::OpenAI},
}};

// The match is exact, case included. The pointer leads into PROVIDERS, so nobody frees it, and it
// is null for an unknown name.
const ProviderInfo* find_provider(std::string_view name) {
    const auto row = std::find_if(PROVIDERS.begin(), PROVIDERS.end(), [&](const auto& p) { return p.name == name; });
    return row == PROVIDERS.end() ? nullptr : &*row;
}

std::string default_provider() {
    return std::string(PROVIDERS.front().name);
}

std::string key_id_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return std::string(row ? row->key_id : UNKNOWN_KEY_ID);
}

// Differs from key_id_for only for an unknown name: this gives the first row's "anthropic", the
// other UNKNOWN_KEY_ID.
std::string legacy_key_id_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return std::string(row ? row->key_id : PROVIDERS.front().key_id);
}

std::string default_model_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row ? std::string(row->model) : std::string();
}

// False also for an unknown name, so it does not prove that the provider exists.
bool needs_key(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row && row->needs_key;
}

bool needs_base_url(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row && row->needs_base_url;
}

// Decided by the kind of list, not the name: "OpenAI-Compatible" has the OpenAI kind and gets 4,
// even if its base URL names a local server. Ollama and unknown names get 1.
int parts_at_once(std::string_view name) {
    const ProviderInfo* const row = find_provider(name);
    return row != nullptr && row->list_kind != ModelListKind::Ollama ? 4 : 1;
}

bool has_base_url(const std::optional<std::string>& base_url) {
    return base_url && !base_url->empty();
}

ChatReply send_chat(std::string_view name, const ChatRequest& request) {
    const ProviderInfo* row = find_provider(name);
    if (!row) {
        // An unknown provider comes back as a reply, not as an exception, so callers must look at
        // the reply too.
        return {std::string(UNKNOWN_PROVIDER_REPLY), false};
    }
    try {
        return row->client(request);
    } catch (const ServiceError& e) {
        if (!_model_not_found(e, request.model)) {
            throw;
        }
        // Asked anew: the list may be what made the model go.
        const auto models = fetch_models({std::string(name), request.api_key, request.base_url}, request.limits);
        // fetch_models turns its own failures into nullopt, so a failed listing cannot hide the
        // first error. The status and body are carried over for handlers that examine them.
        throw ServiceError(_with_model_list(e.what(), row->list_kind, request.model, models), e.status, e.body);
    }
}

std::string _with_model_list(const std::string& message, ModelListKind kind, const std::string& model,
                             const std::optional<std::vector<ModelInfo>>& models) {
    // No list and an empty list differ: nullopt leaves the message alone, while an empty Ollama
    // list says that nothing is installed.
    if (!models) {
        return message;
    }
    const auto joined = [](const std::vector<std::string>& ids) {
        std::string text;
        for (const std::string& id : ids) {
            text += (text.empty() ? "" : ", ") + id;
        }
        return text;
    };
    if (kind == ModelListKind::Ollama) {
        std::vector<std::string> installed;
        for (const ModelInfo& m : *models) {
            if (installed.size() == NAMED_INSTALLED_MODELS) {
                break;
            }
            installed.push_back(m.id);
        }
        // Cannot wrap, as `installed` is taken from the front of the same list: 23 models name 20
        // and add ", and 3 more."
        const std::size_t more = models->size() - installed.size();
        return message + "\n\n" +
               (installed.empty() ? std::string("No model is installed yet.")
                                  : "Installed models: " + joined(installed) +
                                        (more > 0 ? ", and " + std::to_string(more) + " more." : ".")) +
               "\nTo install this one, run: ollama pull " + model;
    }
    const std::vector<std::string> offered = suggested_models(*models, SUGGESTED_MODELS);
    // A list can hold models and still offer none, when all are being retired or do not chat.
    if (offered.empty()) {
        return message;
    }
    return message + "\n\nModels the service offers now, newest first: " + joined(offered) + ".";
}

std::vector<std::string> provider_names() {
    std::vector<std::string> names;
    names.reserve(PROVIDERS.size());
    for (const auto& p : PROVIDERS) {
        names.emplace_back(p.name);
    }
    return names;
}

std::vector<std::string> stored_key_ids() {
    std::vector<std::string> ids;
    ids.reserve(PROVIDERS.size() + 1);
    for (const auto& p : PROVIDERS) {
        ids.emplace_back(p.key_id);
    }
    // key_id_for gives this id for unknown names, so a key stored under it would be missed if only
    // the rows were listed.
    ids.emplace_back(UNKNOWN_KEY_ID);
    return ids;
}

} // namespace stovrin::providers
