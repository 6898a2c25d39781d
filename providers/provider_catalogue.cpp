#include "providers/provider_catalogue.h"

#include <algorithm>

namespace stovrin::providers {
namespace {

std::string anthropic_client(const ChatRequest& r) {
    return request_anthropic(r.api_key, r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

std::string openai_client(const ChatRequest& r) {
    return request_openai(r.api_key, r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

std::string ollama_client(const ChatRequest& r) {
    return request_ollama(r.model, r.system_prompt, r.user_text, r.base_url, r.limits);
}

} // namespace

const std::array<ProviderInfo, 4> PROVIDERS = {{
    {"Anthropic (Claude)", "claude-sonnet-4-20250514", true, "anthropic", anthropic_client},
    {"OpenAI (GPT)", "gpt-4o", true, "openai", openai_client},
    {"Ollama (Local)", "llama3", false, "ollama", ollama_client},
    {"OpenAI-Compatible", "your-model-id", true, "custom", openai_client},
}};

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

std::string legacy_key_id_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return std::string(row ? row->key_id : PROVIDERS.front().key_id);
}

std::string default_model_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row ? std::string(row->model) : std::string();
}

bool needs_key(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row && row->needs_key;
}

std::string send_chat(std::string_view name, const ChatRequest& request) {
    const ProviderInfo* row = find_provider(name);
    return row ? row->client(request) : std::string(UNKNOWN_PROVIDER_REPLY);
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
    ids.emplace_back(UNKNOWN_KEY_ID);
    return ids;
}

} // namespace stovrin::providers
