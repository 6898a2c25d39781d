// Loading the settings from any file bytes, then the save that follows as the window would make it right after
// start, with every value shown as loaded: the file written is one line of well-formed UTF-8 without control
// characters holding the record without its key members, it loads back to the same record, and saving that again
// writes the same bytes. Bytes that the load refused are kept beside the file as they were.
#include "fuzz_check.h"
#include "providers/provider_catalogue.h"
#include "settings/settings_record.h"
#include "support/memory_key_store.h"
#include "text/utf8.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;
using stovrin::fuzz::require;
using stovrin::settings::MemoryKeyStore;
using stovrin::settings::SettingsRecord;

QByteArray read_all(const QString& path) {
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "the save left a readable file");
    return file.readAll();
}

void write_all(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the fuzz input can be written");
    const auto length = static_cast<qint64>(size);
    require(file.write(reinterpret_cast<const char*>(data), length) == length, "the fuzz input is written whole");
}

// Well-formed UTF-8 without a control character (C0, DEL, C1) or a line or paragraph separator: one line.
bool one_line_of_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto step = stovrin::text::utf8::decode_one(text);
        if (!step.code_point) {
            return false;
        }
        const char32_t c = *step.code_point;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            return false;
        }
        text.remove_prefix(step.length);
    }
    return true;
}

std::string string_member(const Json& config, const char* name) {
    const auto member = config.find(name);
    return member != config.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The record as the settings file holds it once every key is in the credential store.
Json without_key_members(const Json& config) {
    Json rest = Json::object();
    for (const auto& [name, value] : config.items()) {
        if (name != "keys" && name != "api_key") {
            rest[name] = value;
        }
    }
    return rest;
}

// Everything that the program reads from a record: its other members in their order, and the key that each
// provider finds (a name without a row finds the "unknown" one).
void require_same_record(const SettingsRecord& saved, const SettingsRecord& loaded) {
    require(without_key_members(saved.config) == without_key_members(loaded.config),
            "the members load back the same, in the same order");
    for (const auto& row : stovrin::providers::PROVIDERS) {
        require(saved._get_key_for_provider(row.name) == loaded._get_key_for_provider(row.name),
                "each provider's key loads back the same");
    }
    require(saved._get_key_for_provider("not in the catalogue") == loaded._get_key_for_provider("not in the catalogue"),
            "the key of a name without a row loads back the same");
}

SettingsRecord::WindowValues values_shown(const SettingsRecord& record) {
    const std::string provider = record.provider();
    return {provider,
            record._get_model_for_provider(provider),
            record._get_key_for_provider(provider),
            record._get_url_for_provider(provider),
            string_member(record.config, "style"),
            string_member(record.config, "custom_prompt")};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QTemporaryDir folder;
    require(folder.isValid(), "a temporary folder");
    const QString path = folder.filePath(QStringLiteral(".stovrin_config.json"));
    write_all(path, data, size);

    MemoryKeyStore store;
    SettingsRecord record(path, store);
    record.load_config();
    require(record.config.is_object() && record.config.contains("keys") && record.config["keys"].is_object(),
            "the record is an object with a key map");

    const SettingsRecord::WindowValues shown = values_shown(record);
    record.save_config(shown);
    const QString copy = path + QStringLiteral(".bak");
    if (QFile::exists(copy)) {
        require(read_all(copy) == QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                "a refused file is kept beside it as it was");
        require(QFile::remove(copy), "the kept copy can be removed for the next input");
    }
    const QByteArray text = read_all(path);
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    require(one_line_of_utf8(view), "the file is one line of UTF-8 without control characters");
    const Json written = Json::parse(view, nullptr, false);
    require(written.is_object(), "the file holds a JSON object");
    require(written == without_key_members(record.config), "the file holds the record without its key members");

    SettingsRecord loaded(path, store);
    loaded.load_config();
    require_same_record(record, loaded);

    loaded.save_config(shown);
    require(read_all(path) == text, "saving the loaded record again writes the same bytes");
    return 0;
}
