#pragma once

#include "providers/chat_clients.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stovrin::providers {

// The three shapes in which the services list their models.
enum class ModelListKind {
    Anthropic, // GET /v1/models with "x-api-key": {"data": [{"id", "display_name", ...}], "has_more", "last_id"}
    OpenAI,    // GET /v1/models with the Bearer key: {"data": [{"id", "created", "shutdown_date", ...}]}
    Ollama,    // GET /api/tags: {"models": [{"name", "model", ...}]}
};

// One model that a service serves.
struct ModelInfo {
    std::string id;
    std::string display_name;  // the service's own name for it, where it gives one
    std::string shutdown_date; // "YYYY-MM-DD" for a model being retired, where the service says so; else empty
    std::int64_t created = 0;  // seconds since the epoch, where the service says so; else 0

    bool operator==(const ModelInfo&) const = default;
};

// One page of a list, as read from a success body.
struct ModelPage {
    std::vector<ModelInfo> models;
    bool has_more = false;
    std::string last_id;
};

// The most models a list keeps: the first of them as the service lists them, the rest left unread. The services
// list a few hundred models at most (OpenAI's own list about a hundred, Anthropic's a few dozen, the routers that
// serve many vendors' models some hundreds), and a local server as many as it has installed; this leaves several
// times that, and it keeps what the model entry's completion list filters at each keystroke to well under a
// millisecond. A list as long as a reply may be (8 MiB, some 700,000 ids) would take hundreds of MB to hold and
// stall every keystroke.
inline constexpr std::size_t MOST_LISTED_MODELS = 2000;

// The list a service gives, newest first: Anthropic's in its own order (newest first, page after page until it has
// MOST_LISTED_MODELS, at most 20 pages), OpenAI's by "created", Ollama's installed models in its own order. A fetch
// takes at most `limits.total` over all its pages (30 s when the limits give none, as when a refinement's limits
// are passed on). Throws as the chat clients do.
std::vector<ModelInfo> list_models(ModelListKind kind, const std::string& api_key,
                                   const std::optional<std::string>& base_url,
                                   std::optional<ClientLimits> limits = std::nullopt);

// The page of a success body in each shape: its first MOST_LISTED_MODELS models, as read. Entries without an id are
// skipped, and so are those whose id, or whose shutdown date, holds a character that would make it read as something
// else or not at all: a C0 or C1 control, DEL, a bidirectional formatting character (U+202A..U+202E,
// U+2066..U+2069, U+200E, U+200F, U+061C), or U+FFFD (which stands for a C0 control in what is read). Throws on a
// body of another shape.
ModelPage _model_page(ModelListKind kind, const std::string& body);

// False for a model that does not chat, by the words of its id (embeddings, speech, images, moderation, ...).
bool chat_model(const ModelInfo& model);

// The models to name to a writer whose model was not found: at most `count` of the list, newest first, leaving
// out the ones being retired and, from an OpenAI list, those that do not chat (embeddings, speech, images, ...).
std::vector<std::string> suggested_models(const std::vector<ModelInfo>& models, std::size_t count);

// What this run has learnt of the services' lists, by provider name, base URL and key; shared by every thread.
// A list is fetched at most once per provider, base URL and key, unless a refinement finds its model missing.
struct ModelSource {
    std::string provider;
    std::string api_key;
    std::optional<std::string> base_url;
};

// True, once per source in a run, for the caller who is to fetch its list; false when a fetch was claimed or made
// before.
bool claim_models_fetch(const ModelSource& source);
// Fetches the source's list now (on the calling thread), keeps it and returns it; nullopt when it cannot be had
// (the provider has no list, it needs a base URL and the source has none, or the fetch failed), which is kept too.
// A provider that needs a base URL is asked nothing without one.
std::optional<std::vector<ModelInfo>> fetch_models(const ModelSource& source,
                                                   std::optional<ClientLimits> limits = std::nullopt);
// The source's list as last fetched; nullopt when none was fetched, or the last fetch failed.
std::optional<std::vector<ModelInfo>> cached_models(const ModelSource& source);
// Counts every list kept; a change tells a reader that a list may have changed.
std::uint64_t models_generation();
// The count of models_generation() at which the source's list now held was kept; nullopt when none is held (none
// was fetched, or the last fetch failed). A list kept again later has a greater one.
std::optional<std::uint64_t> list_generation(const ModelSource& source);
// Forgets every list and claim (for tests).
void _forget_models();

} // namespace stovrin::providers
