#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::providers {

// One row of the provider catalogue: the display name that identifies the provider everywhere, its default
// model id, whether a request needs an API key, and the short id under which its settings are kept.
struct ProviderInfo {
    std::string_view name;
    std::string_view model;
    bool needs_key;
    std::string_view key_id;
};

// In the order of the provider selector.
extern const std::array<ProviderInfo, 4> PROVIDERS;

// The row for a display name (exact match), or nullptr when the catalogue lacks it.
const ProviderInfo* find_provider(std::string_view name);

// Lookups by display name; each gives its own fallback for a name without a row.
std::string key_id_for(std::string_view name);        // "unknown"
std::string legacy_key_id_for(std::string_view name); // "anthropic", for migrating a legacy single key
std::string default_model_for(std::string_view name); // ""
bool needs_key(std::string_view name);                // false

std::vector<std::string> provider_names();

} // namespace stovrin::providers
