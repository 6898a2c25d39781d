#include "settings/settings_record.h"

#include "base/regular_file.h"
#include "base/strip.h"
#include "providers/json_text.h"
#include "providers/provider_catalogue.h"
#include "text/white_space.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <utility>

namespace stovrin::settings {
namespace {

using Json = nlohmann::ordered_json;

std::string key_id(std::string_view provider) {
    return std::string(providers::key_id_for(provider));
}

// The largest settings file that is read, and so the largest that is written. The program writes a few hundred
// bytes, and a long instruction as its UTF-8: room for a million ASCII letters, half a million Cyrillic or a third
// of a million Chinese ones, far more than an instruction needs.
constexpr qint64 FILE_CAP = 1024 * 1024;

// The record in the file's bytes, or nothing (a discarded value) when they are not a JSON object.
Json parse_record(const QByteArray& bytes) {
    // A file nested past the limit counts as unreadable: keeping it would copy and write it by recursion.
    if (providers::json_text::nested_deeper_than(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        return Json(Json::value_t::discarded);
    }
    Json parsed = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    return parsed.is_object() ? parsed : Json(Json::value_t::discarded);
}

// Whether `bytes` name a member "keys" or "api_key" anywhere: a name followed by a colon, as JSON writes members,
// whether or not the rest is JSON.
bool names_key_members(const QByteArray& bytes) {
    for (const char* name : {"\"keys\"", "\"api_key\""}) {
        const qsizetype length = qsizetype(std::strlen(name));
        for (qsizetype at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at + 1)) {
            qsizetype after = at + length;
            while (after < bytes.size() &&
                   (bytes[after] == ' ' || bytes[after] == '\t' || bytes[after] == '\r' || bytes[after] == '\n')) {
                ++after;
            }
            if (after < bytes.size() && bytes[after] == ':') {
                return true;
            }
        }
    }
    return false;
}

// `path` as the writer knows it: from "~" when it lies in the home folder.
QString shown_path(const QString& path) {
    const QString home = QDir::homePath();
    if (path.startsWith(home + u'/')) {
        return QStringLiteral("~") + QDir::toNativeSeparators(path.mid(home.size()));
    }
    return QDir::toNativeSeparators(path);
}

const QString KEYS_IN_CLEAR =
    QStringLiteral("\u26A0  Your old settings file, kept as %1, holds API keys in clear text");
const QString NOT_SAVED_TO = QStringLiteral("\u26A0  Settings not saved to %1 \u2014 %2");
const QString NOT_SAVED_INSTRUCTION = QStringLiteral("\u26A0  Settings not saved: the custom instruction is too long");
const QString NOT_SAVED_TOO_LARGE = QStringLiteral("\u26A0  Settings not saved: they would take more than 1 MiB");
const QString NOT_SAVED_LEFT = QStringLiteral("\u26A0  Settings not saved: %1 is %2 and was left as it is");
const QString NOT_SAVED_NOT_KEPT = QStringLiteral("\u26A0  Settings not saved: no copy of %1 could be kept \u2014 %2");

const QString KEPT_NO_SESSION_BUS = QStringLiteral(
    "\u26A0  Your API key is kept only until Stovrin closes: there is no D-Bus session to reach a credential store");
const QString KEPT_NO_ANSWER =
    QStringLiteral("\u26A0  Your API key is kept only until Stovrin closes: no credential store answered");
const QString KEPT_NOT_SAVED =
    QStringLiteral("\u26A0  Your API key is kept only until Stovrin closes: the credential store did not save it");

void remove_mistyped_members(Json& record) {
    for (const char* name : {"keys", "base_urls", "models"}) {
        const auto member = record.find(name);
        if (member == record.end()) {
            continue;
        }
        if (!member->is_object()) {
            record.erase(member);
            continue;
        }
        std::vector<std::string> mistyped;
        for (const auto& [id, value] : member->items()) {
            if (!value.is_string()) {
                mistyped.push_back(id);
            }
        }
        for (const std::string& id : mistyped) {
            member->erase(id);
        }
    }
    for (const char* name : {"provider", "style", "custom_prompt", "api_key"}) {
        const auto member = record.find(name);
        if (member != record.end() && !member->is_string()) {
            record.erase(member);
        }
    }
}

} // namespace

QString config_path() {
    return QDir::homePath() + QStringLiteral("/.stovrin_config.json");
}

struct SettingsRecord::PendingWrites {
    // One more than the writes that have not answered while the save is still starting them.
    int unanswered = 1;
    bool failed = false;
};

SettingsRecord::SettingsRecord(QString path, KeyStore& store) : CONFIG_PATH(std::move(path)), _store(store) {}

void SettingsRecord::load_config() {
    begin_load();
    finish_load();
}

void SettingsRecord::begin_load() {
    config = Json::object();
    legacy_keys = Json::object();
    _legacy_key_id.clear();
    _keys_asked = false;
    _refused_file = false;
    _refused_holds_keys = false;
    try {
        // Only a regular file of at most FILE_CAP bytes is read: a named pipe at the path must not hold up the
        // start, nor a huge file fill the memory.
        const base::FileBytes bytes = base::read_regular_file(CONFIG_PATH, FILE_CAP);
        Json read = bytes.bytes ? parse_record(*bytes.bytes) : Json(Json::value_t::discarded);
        // A file that is there and cannot be read may still be the user's settings, kept by a later version or
        // spoilt by hand; the first save keeps it beside it before writing over it.
        const QFileInfo file(CONFIG_PATH);
        _refused_file = read.is_discarded() && file.isFile() && file.size() > 0;
        _refused_holds_keys = _refused_file && bytes.bytes && names_key_members(*bytes.bytes);
        if (!read.is_discarded()) {
            config = std::move(read);
            for (const auto& [name, value] : config.items()) {
                if (name == "keys" || name == "api_key") {
                    legacy_keys[name] = value;
                }
            }
        }
        remove_mistyped_members(config);
        _object_member("keys");

        // References into the record do not outlive a change of its members: they sit in one vector.
        const auto api_key = config.find("api_key");
        if (api_key != config.end() && !api_key->get_ref<const std::string&>().empty()) {
            const std::string id(providers::legacy_key_id_for(provider()));
            _legacy_key_id = id;
            Json& keys = config["keys"];
            if (!keys.contains(id)) {
                keys[id] = *api_key;
            }
            config.erase("api_key");
        }

        _store.start_reading(STORED_KEY_IDS);
        _keys_asked = true;
    } catch (...) {
        // Loading never fails: whatever the record holds by now is what the window starts from.
    }
}

void SettingsRecord::finish_load() {
    if (!std::exchange(_keys_asked, false)) {
        return;
    }
    try {
        const auto stored = _store.read_keys(STORED_KEY_IDS, STORE_READ_BOUND);
        for (const std::string& id : STORED_KEY_IDS) {
            const auto key = stored.find(id);
            if (key != stored.end() && !key->second.empty()) {
                config["keys"][id] = key->second;
            }
        }
    } catch (...) {
        // As above: the keys read so far stay, the rest of the record is the file's.
    }
}

void SettingsRecord::save_config(const WindowValues& v) {
    try {
        _save(v);
    } catch (...) {
        // A save that fails part-way ends silently; what it assigned to the record stays there.
    }
}

void SettingsRecord::_save(const WindowValues& v) {
    // References into the record are taken anew after each step: adding a member can move the others.
    const std::string id = key_id(v.provider);
    if (!v.api_key.empty()) {
        _object_member("keys")[id] = v.api_key;
    }
    if (!v.base_url.empty()) {
        _object_member("base_urls")[id] = v.base_url;
    } else {
        _object_member("base_urls").erase(id);
    }
    config["provider"] = v.provider;
    config["model"] = v.model;
    config["style"] = v.style;
    config["custom_prompt"] = text::strip(v.custom_prompt);
    Json& models = _object_member("models");
    if (!v.model.empty()) {
        models[id] = v.model;
    }
    const Json keys = _object_member("keys");

    _saved = Json::object();
    for (const auto& [name, value] : config.items()) {
        if (name != "keys" && name != "api_key") {
            _saved[name] = value;
        }
    }

    // The store answers each write later (or at once); the file is written now. While answers are pending
    // it keeps the keys that it held at load, and loses them only once every write has succeeded.
    auto writes = std::make_shared<PendingWrites>();
    const std::weak_ptr<int> alive = _alive;
    for (const auto& [stored_id, key] : keys.items()) {
        if (!key.is_string() || key.get_ref<const std::string&>().empty()) {
            continue;
        }
        ++writes->unanswered;
        _store.write_key(stored_id, key.get<std::string>(), [this, writes, alive](bool ok) {
            writes->failed = writes->failed || !ok;
            if (--writes->unanswered == 0 && !alive.expired()) {
                _writes_answered(*writes);
            }
        });
    }
    const bool answered = --writes->unanswered == 0;
    if (answered && !writes->failed) {
        legacy_keys = Json::object();
    }
    _write_file();
    if (answered) {
        _told_of_writes(writes->failed);
    }
}

void SettingsRecord::_told_of_writes(bool failed) {
    _writes_failed = failed;
    if (on_store_answer) {
        on_store_answer(failed);
    }
}

QString SettingsRecord::store_notice() const {
    switch (_store.reach()) {
    case KeyStore::Reach::NoSessionBus:
        return KEPT_NO_SESSION_BUS;
    case KeyStore::Reach::NoAnswer:
        return KEPT_NO_ANSWER;
    case KeyStore::Reach::Keeps:
        break;
    }
    return _writes_failed ? KEPT_NOT_SAVED : QString();
}

void SettingsRecord::_writes_answered(const PendingWrites& writes) {
    try {
        _told_of_writes(writes.failed);
    } catch (...) {
        // Runs from the store's answer on the event loop, where nothing may escape.
    }
    if (writes.failed || legacy_keys.empty()) {
        return;
    }
    try {
        legacy_keys = Json::object();
        _write_file();
    } catch (...) {
        // Runs from the store's answer on the event loop, where nothing may escape.
    }
}

void SettingsRecord::_write_file() {
    Json file = legacy_keys;
    // A single legacy key belongs to the provider that the file named when it was loaded. Written back beside
    // another provider it would be taken for that provider's key at the next start and sent to its service, so
    // it goes back into the "keys" map under its own id instead.
    const auto api_key = file.find("api_key");
    const auto saved_provider = _saved.find("provider");
    if (api_key != file.end() && api_key->is_string() && !api_key->get_ref<const std::string&>().empty() &&
        saved_provider != _saved.end() && saved_provider->is_string() &&
        providers::legacy_key_id_for(saved_provider->get_ref<const std::string&>()) != _legacy_key_id) {
        const std::string key = api_key->get<std::string>();
        file.erase("api_key");
        Json& keys = file["keys"];
        if (!keys.is_object()) {
            keys = Json::object();
        }
        if (!keys.contains(_legacy_key_id)) {
            keys[_legacy_key_id] = key;
        }
    }
    for (const auto& [name, value] : _saved.items()) {
        file[name] = value;
    }
    // Letters outside ASCII as UTF-8: as six-byte escapes, a long instruction would make a file larger than the
    // next start reads. One that is larger still is not written, and the next start finds the last save that fit.
    const std::string text = providers::json_text::write(file, providers::json_text::NonAscii::Utf8);
    if (static_cast<qint64>(text.size()) > FILE_CAP) {
        // The instruction is the one entry that the writer may fill with a book; the writer hears whether it is
        // what does not fit.
        Json without_instruction = file;
        without_instruction["custom_prompt"] = "";
        const bool fits_without =
            static_cast<qint64>(
                providers::json_text::write(without_instruction, providers::json_text::NonAscii::Utf8).size()) <=
            FILE_CAP;
        _not_saved(fits_without ? NOT_SAVED_INSTRUCTION : NOT_SAVED_TOO_LARGE);
        return;
    }
    if (_refused_file) {
        const base::KeptFile kept = base::keep_regular_file(CONFIG_PATH, FILE_CAP);
        if (!kept.error.isEmpty()) {
            // Past the size that a load reads, it is no file of this program's, and it is never copied.
            _not_saved((kept.past_cap ? NOT_SAVED_LEFT : NOT_SAVED_NOT_KEPT).arg(shown_path(CONFIG_PATH), kept.error));
            return;
        }
        if (kept.made && _refused_holds_keys) {
            _keys_notice = KEYS_IN_CLEAR.arg(shown_path(kept.copy));
        }
        _refused_file = false;
    }
    // The file is its owner's alone, whatever mode an older one had: it may hold keys.
    const QString reason = base::replace_regular_file(
        CONFIG_PATH, QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), base::NewFileMode::OwnerOnly);
    if (!reason.isEmpty()) {
        _not_saved(NOT_SAVED_TO.arg(shown_path(CONFIG_PATH), reason));
        return;
    }
    _failure_told.clear();
    _failure_notice.clear();
}

void SettingsRecord::_not_saved(const QString& notice) {
    if (notice != _failure_told) {
        _failure_told = notice;
        _failure_notice = notice;
    }
}

QString SettingsRecord::take_notice() {
    return std::exchange(_keys_notice.isEmpty() ? _failure_notice : _keys_notice, QString());
}

Json& SettingsRecord::_object_member(const char* name) {
    Json& member = config[name];
    if (!member.is_object()) {
        member = Json::object();
    }
    return member;
}

std::string SettingsRecord::_lookup(const char* member, std::string_view name) const {
    const auto map = config.find(member);
    if (map == config.end() || !map->is_object()) {
        return {};
    }
    const auto entry = map->find(key_id(name));
    return entry != map->end() && entry->is_string() ? entry->get<std::string>() : std::string();
}

std::string SettingsRecord::_get_key_for_provider(std::string_view name) const {
    return _lookup("keys", name);
}

std::string SettingsRecord::_get_url_for_provider(std::string_view name) const {
    return _lookup("base_urls", name);
}

std::string SettingsRecord::_get_model_for_provider(std::string_view name) const {
    std::string model = _lookup("models", name);
    return model.empty() ? std::string(providers::default_model_for(name)) : model;
}

std::string SettingsRecord::provider() const {
    const auto member = config.find("provider");
    return member != config.end() && member->is_string() ? member->get<std::string>() : providers::default_provider();
}

std::optional<std::string> SettingsRecord::style() const {
    const auto member = config.find("style");
    return member != config.end() && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
}

std::optional<std::string> SettingsRecord::custom_prompt() const {
    const auto member = config.find("custom_prompt");
    return member != config.end() && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
}

bool SettingsRecord::has_keys() const {
    const auto keys = config.find("keys");
    return keys != config.end() && keys->is_object() && !keys->empty();
}

void SettingsRecord::stash_provider_values(const std::string& api_key, const std::string& model,
                                           const std::string& base_url, const std::string& new_provider) {
    const std::string id = key_id(provider());
    if (!api_key.empty()) {
        _object_member("keys")[id] = api_key;
    }
    if (!model.empty()) {
        _object_member("models")[id] = model;
    }
    if (!base_url.empty()) {
        _object_member("base_urls")[id] = base_url;
    } else if (const auto base_urls = config.find("base_urls"); base_urls != config.end() && base_urls->is_object()) {
        base_urls->erase(id);
    }
    config["provider"] = new_provider;
}

} // namespace stovrin::settings
