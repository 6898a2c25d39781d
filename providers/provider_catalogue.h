#pragma once

#include "providers/chat_clients.h"
#include "providers/model_directory.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::providers {

// The inputs of one chat request, the same for every provider; a client ignores what it has no use for (the
// local client sends no key).
struct ChatRequest {
    const std::string& api_key;
    const std::string& model;
    const std::string& system_prompt;
    const std::string& user_text;
    const std::optional<std::string>& base_url;
    std::optional<ClientLimits> limits;
};

// Sends one chat request and returns the reply, or throws (see providers/chat_clients.h).
using ChatClient = ChatReply (*)(const ChatRequest& request);

// One row of the provider catalogue: the display name that identifies the provider everywhere, its default
// model id, whether a request needs an API key, whether it needs a base URL (a provider with no service of its own,
// whose requests go nowhere without one), the short id under which its settings are kept, the client that sends its
// requests and the shape of the service's list of models. A new provider is one new row.
struct ProviderInfo {
    std::string_view name;
    std::string_view model;
    bool needs_key;
    bool needs_base_url;
    std::string_view key_id;
    ChatClient client;
    ModelListKind list_kind;
};

// In the order of the provider selector; the first row is the provider of a record that names none.
extern const std::array<ProviderInfo, 4> PROVIDERS;

// The key id of a provider name without a row.
inline constexpr std::string_view UNKNOWN_KEY_ID = "unknown";
// The reply of a refinement for a provider name without a row.
inline constexpr std::string_view UNKNOWN_PROVIDER_REPLY = "Unknown provider.";
// The failure of a request for a provider that needs a base URL, made without one; nothing is sent.
inline constexpr std::string_view NO_BASE_URL_MESSAGE =
    "OpenAI-Compatible has no service of its own: enter the base URL of the service in Settings.";

// The row for a display name (exact match), or nullptr when the catalogue lacks it.
const ProviderInfo* find_provider(std::string_view name);

// The provider of a record that names none: the first row's name.
std::string default_provider();

// Lookups by display name; each gives its own fallback for a name without a row.
std::string key_id_for(std::string_view name);        // UNKNOWN_KEY_ID
std::string legacy_key_id_for(std::string_view name); // the default provider's key id, for migrating a legacy key
std::string default_model_for(std::string_view name); // ""
bool needs_key(std::string_view name);                // false
bool needs_base_url(std::string_view name);           // false
// How many parts of a text in parts may be under way at once: one for a local Ollama server, which would only queue
// the others behind the model it runs, four for a service (its lowest tiers take dozens of requests a minute).
int parts_at_once(std::string_view name); // 1

// Whether the base URL names a service: absent or empty, a provider that needs one has nowhere to send to. The
// caller strips white space as the entries are read.
bool has_base_url(const std::optional<std::string>& base_url);

// Sends the request through the named provider's client; a name without a row sends nothing and gives
// UNKNOWN_PROVIDER_REPLY, and a provider that needs a base URL sends nothing without one and throws
// NO_BASE_URL_MESSAGE (its row's client does the same). When the service answers that the model does not exist, the
// message goes on with the models that the service offers (fetched anew, see providers/model_directory.h), or for a
// local server with the installed models and the command that installs the missing one; when that list cannot be had,
// the message is the service's alone.
ChatReply send_chat(std::string_view name, const ChatRequest& request);

// The message for a missing model, `message` being the service's, with what the list says; `models` is nullopt
// when the list could not be had.
std::string _with_model_list(const std::string& message, ModelListKind kind, const std::string& model,
                             const std::optional<std::vector<ModelInfo>>& models);

std::vector<std::string> provider_names();

// Every row's key id in catalogue order, then UNKNOWN_KEY_ID: the ids whose keys may be in the credential store.
std::vector<std::string> stored_key_ids();

} // namespace stovrin::providers
