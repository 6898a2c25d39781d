#include "providers/provider_catalogue.h"

#include <algorithm>

namespace stovrin::providers {

const std::array<ProviderInfo, 4> PROVIDERS = {{
    {"Anthropic (Claude)", "claude-sonnet-4-20250514", true, "anthropic"},
    {"OpenAI (GPT)", "gpt-4o", true, "openai"},
    {"Ollama (Local)", "llama3", false, "ollama"},
    {"OpenAI-Compatible", "your-model-id", true, "custom"},
}};

const ProviderInfo* find_provider(std::string_view name) {
    const auto row = std::find_if(PROVIDERS.begin(), PROVIDERS.end(), [&](const auto& p) { return p.name == name; });
    return row == PROVIDERS.end() ? nullptr : &*row;
}

std::string key_id_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return std::string(row ? row->key_id : "unknown");
}

std::string legacy_key_id_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return std::string(row ? row->key_id : "anthropic");
}

std::string default_model_for(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row ? std::string(row->model) : std::string();
}

bool needs_key(std::string_view name) {
    const ProviderInfo* row = find_provider(name);
    return row && row->needs_key;
}

std::vector<std::string> provider_names() {
    std::vector<std::string> names;
    names.reserve(PROVIDERS.size());
    for (const auto& p : PROVIDERS) {
        names.emplace_back(p.name);
    }
    return names;
}

} // namespace stovrin::providers
