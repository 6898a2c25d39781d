#pragma once

#include "providers/provider_catalogue.h"
#include "settings/key_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::settings {

// The home directory joined with ".stovrin_config.json": where the settings file lives.
QString config_path();

// The settings record: what the user chose last time, loaded once at start from the settings file and the
// credential store, saved before each refinement and when the settings panel is hidden, and read through the
// per-provider lookups. Loading and saving never throw, and print nothing; what the writer should hear of a save
// waits in take_notice. The file is never written larger than a load reads, and a file that the load could not read
// is kept beside it (base::keep_regular_file) before the first save writes over it; a save that cannot keep it
// leaves it where it is.
class SettingsRecord final {
public:
    // The key ids whose keys are read from the credential store at start, in this order.
    static inline const std::vector<std::string> STORED_KEY_IDS = providers::stored_key_ids();
    // The longest that start-up waits for the credential store, for all its reads together.
    static constexpr std::chrono::milliseconds STORE_READ_BOUND{3000};

    SettingsRecord(QString path, KeyStore& store);
    Q_DISABLE_COPY_MOVE(SettingsRecord)

    const QString CONFIG_PATH;
    // The record, with its "keys" map after load; members keep the order in which they entered it.
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    // The "keys" and "api_key" members exactly as the file held them when loaded (empty object when none).
    nlohmann::ordered_json legacy_keys = nlohmann::ordered_json::object();

    // Loads the record: the settings file, then the keys of the credential store over the file's.
    void load_config();
    // load_config in two steps, for a caller that has other work while the store answers: the first reads the
    // file and starts the store's read, the second waits for the store and takes its keys.
    void begin_load();
    void finish_load();

    // The window's values at a save; entry values unstripped, custom_prompt the box's whole text.
    struct WindowValues {
        std::string provider, model, api_key, base_url, style, custom_prompt;
    };
    void save_config(const WindowValues& v);

    // What the writer should be told of the saves so far, one status text a call, each once, and then nothing:
    // that the copy kept of a refused file holds keys in clear, and where it is; that a save wrote nothing, and why,
    // once while its saves keep failing for that reason (a save that writes the file ends it). The texts begin
    // with the warning sign.
    QString take_notice();

    // Why a key would not outlive the run, as the settings panel says it while it is so: there is no credential store
    // to reach, or the last keys written to it were not saved. Empty while the store keeps the keys. The text begins
    // with the warning sign.
    QString store_notice() const;
    // Called when the answers of a save's writes to the credential store are in (possibly within save_config), with
    // whether one of them failed.
    std::function<void(bool failed)> on_store_answer;

    std::string _get_key_for_provider(std::string_view name) const;
    std::string _get_url_for_provider(std::string_view name) const;
    std::string _get_model_for_provider(std::string_view name) const;

    // The record's "provider", or the catalogue's default provider when it has none.
    std::string provider() const;
    // The record's "style" when it is a string, else nothing.
    std::optional<std::string> style() const;
    // The record's "custom_prompt" when it is a string, else nothing.
    std::optional<std::string> custom_prompt() const;
    // Whether the `keys` map has any entry at all, an empty key included.
    bool has_keys() const;

    // A provider switch: the outgoing provider's (provider()) key, model and base URL entries go into the record,
    // then "provider" becomes the new name. Nothing is written anywhere.
    void stash_provider_values(const std::string& api_key, const std::string& model, const std::string& base_url,
                               const std::string& new_provider);

private:
    struct PendingWrites;

    void _save(const WindowValues& v);
    void _writes_answered(const PendingWrites& writes);
    // Keeps whether a save's writes failed, and tells on_store_answer.
    void _told_of_writes(bool failed);
    void _write_file();
    // A save that wrote nothing, for the reason that `notice` gives.
    void _not_saved(const QString& notice);
    nlohmann::ordered_json& _object_member(const char* name);
    std::string _lookup(const char* member, std::string_view name) const;

    KeyStore& _store;
    // The members that the last save wrote, "keys" and "api_key" left out; a late rewrite uses these, so that
    // a provider switch after the save does not reach the file before the next save.
    nlohmann::ordered_json _saved = nlohmann::ordered_json::object();
    // Store answers that arrive after the record is gone find this expired.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    // The key id that a legacy single key of the loaded file belongs to.
    std::string _legacy_key_id;
    // Whether begin_load started the store's read, which finish_load then takes.
    bool _keys_asked = false;
    // Whether the load found a file with bytes in it that it could not read, not kept beside it yet.
    bool _refused_file = false;
    // Whether that file names members "keys" or "api_key", which older versions wrote keys in.
    bool _refused_holds_keys = false;
    // The notices not taken yet, and the failure that the writer was last told of.
    QString _keys_notice;
    QString _failure_notice;
    QString _failure_told;
    // Whether a write of the last save whose writes are all in failed.
    bool _writes_failed = false;
};

} // namespace stovrin::settings
