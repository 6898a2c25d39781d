#include "providers/json_text.h"
#include "settings/settings_record.h"
#include "support/fifo_rescue.h"
#include "support/memory_key_store.h"
#include "support/permissions_enforced.h"
#include "support/small_tmpfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using stovrin::settings::MemoryKeyStore;
using stovrin::settings::SettingsRecord;
using Json = nlohmann::ordered_json;
using Saves = std::vector<SettingsRecord::WindowValues>;

Q_DECLARE_METATYPE(Saves)

namespace {

enum class FileKind { Missing, Directory, Text, Fifo, Huge };
enum class StoreMode { Taking, Refusing, Unavailable, TakingLater, RefusingLater };
enum class Obstacle { FileSizeLimit, FolderIsAFile };

SettingsRecord::WindowValues values(std::string provider, std::string model, std::string key = {}, std::string url = {},
                                    std::string style = "Concise", std::string prompt = {}) {
    return {std::move(provider), std::move(model), std::move(key), std::move(url), std::move(style), std::move(prompt)};
}

QByteArray text_of(const Json& value) {
    return QByteArray::fromStdString(stovrin::providers::json_text::write(value));
}

QByteArray text_of(const std::map<std::string, std::string>& entries) {
    Json object = Json::object();
    for (const auto& [id, key] : entries) {
        object[id] = key;
    }
    return text_of(object);
}

Json parse(const QByteArray& text) {
    return Json::parse(text.toStdString());
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

void put_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The largest settings file that is read, and a size far past it.
constexpr qint64 FILE_CAP = 1024 * 1024;
constexpr qint64 HUGE_SIZE = 100 * 1024 * 1024;

// `json` followed by spaces up to `size` bytes: still the same JSON.
QByteArray padded(const QByteArray& json, qint64 size) {
    return json + QByteArray(size - json.size(), ' ');
}

// Puts at `path` what `kind` names: nothing, a folder, `bytes`, a named pipe, or a sparse file of HUGE_SIZE bytes.
void make_settings_path(const QString& path, FileKind kind, const QByteArray& bytes) {
    switch (kind) {
    case FileKind::Missing:
        break;
    case FileKind::Directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case FileKind::Text:
        put_file(path, bytes);
        break;
    case FileKind::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case FileKind::Huge: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(HUGE_SIZE));
        break;
    }
    }
}

// Loads the record from `path`. A named pipe there gets a rescue, so that a load that waits for a writer comes
// back instead of hanging; false when it had to.
bool load_without_waiting(SettingsRecord& record, const QString& path, FileKind kind) {
    std::optional<stovrin::test::FifoRescue> rescue;
    if (kind == FileKind::Fifo) {
        rescue.emplace(path);
    }
    record.load_config();
    return !rescue || !rescue->finish();
}

// What is at `path`, in enough detail that a rewrite or a replacement shows: kind, and for a regular file its size,
// inode and modification time.
QString file_state(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return u"<nothing>"_s;
    }
    if (S_ISFIFO(info.st_mode)) {
        return u"named pipe"_s;
    }
    if (!S_ISREG(info.st_mode)) {
        return u"<neither a regular file nor a named pipe>"_s;
    }
    return u"regular file of %1 bytes, inode %2, modified %3.%4"_s.arg(info.st_size)
        .arg(info.st_ino)
        .arg(info.st_mtim.tv_sec)
        .arg(info.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'));
}

// The permission bits in octal, as ls shows them.
QString file_mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? QString::number(info.st_mode & 07777, 8)
                                                                   : u"<no file>"_s;
}

// A digest of the file's bytes, read in steps: a 100 MiB file compares without being held whole.
QByteArray file_digest(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray("<no file>");
}

// What the first save of the refused-file cases writes.
const QByteArray FIRST_SAVE = R"j({"base_urls": {}, "provider": "OpenAI (GPT)", "model": "gpt-4o", )j"
                              R"j("style": "Concise", "custom_prompt": "", "models": {"openai": "gpt-4o"}})j";

// Every notice the record has for the writer, in the order it gives them.
QStringList notices(SettingsRecord& record) {
    QStringList given;
    for (QString notice = record.take_notice(); !notice.isEmpty(); notice = record.take_notice()) {
        given << notice;
        if (given.size() > 10) {
            break;
        }
    }
    return given;
}

QString keys_in_clear(const QString& kept_as) {
    return u"\u26A0  Your old settings file, kept as ~/%1, holds API keys in clear text"_s.arg(kept_as);
}

const QString NOT_SAVED_PERMISSION = u"\u26A0  Settings not saved to ~/.stovrin_config.json \u2014 Permission denied"_s;
const QString NOT_SAVED_PAST_THE_LIMIT =
    u"\u26A0  Settings not saved: ~/.stovrin_config.json is larger than 1 MiB and was left as it is"_s;
const QString NOT_SAVED_INSTRUCTION = u"\u26A0  Settings not saved: the custom instruction is too long"_s;

void configure(MemoryKeyStore& store, StoreMode mode) {
    store.set_available(mode != StoreMode::Unavailable);
    store.set_fail_writes(mode == StoreMode::Refusing || mode == StoreMode::RefusingLater);
    store.set_deferred(mode == StoreMode::TakingLater || mode == StoreMode::RefusingLater);
}

// A legacy settings file and what its saves write, with and without the copy of its key members.
const QByteArray LEGACY_FILE =
    R"j({"keys": {"openai": "sk-file", "bad": 5}, "provider": "OpenAI (GPT)", "api_key": "sk-old", "style": "Vivid"})j";
const QByteArray LEGACY_SAVED =
    R"j({"provider": "OpenAI (GPT)", "style": "Concise", "base_urls": {}, "model": "gpt-4o", )j"
    R"j("custom_prompt": "", "models": {"openai": "gpt-4o"}})j";
const QByteArray LEGACY_SAVED_WITH_COPY =
    R"j({"keys": {"openai": "sk-file", "bad": 5}, "api_key": "sk-old", "provider": "OpenAI (GPT)", "style": "Concise", )j"
    R"j("base_urls": {}, "model": "gpt-4o", "custom_prompt": "", "models": {"openai": "gpt-4o"}})j";

} // namespace

// The settings record against its file and an in-memory credential store: loading any file, the member order
// and values that saves write, the legacy key members, the safe replacement of the file, the lookups and the
// provider switch.
class TestSettingsRecord : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _home;
    QString _path;

    // The names in the home folder, hidden ones included, sorted by name.
    QStringList home_entries() const {
        return QDir(_home->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private Q_SLOTS:
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        qputenv("HOME", QFile::encodeName(_home->path()));
        _path = _home->filePath(u".stovrin_config.json"_s);
        // Loading and saving report nothing, whatever happens.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
    }

    void config_path_is_the_file_in_home() {
        QCOMPARE(stovrin::settings::config_path(), _home->path() + u"/.stovrin_config.json"_s);
    }

    void load_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("store_available");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("has_keys");

        const QByteArray none = "{}";
        const QByteArray empty_record = R"j({"keys": {}})j";
        QTest::newRow("missing file") << FileKind::Missing << QByteArray() << none << true << empty_record << none
                                      << false;
        QTest::newRow("directory at the path")
            << FileKind::Directory << QByteArray() << none << true << empty_record << none << false;
        QTest::newRow("empty file") << FileKind::Text << QByteArray() << none << true << empty_record << none << false;
        QTest::newRow("invalid JSON") << FileKind::Text << QByteArray(R"j({"provider": "OpenAI (GPT)",)j") << none
                                      << true << empty_record << none << false;
        QTest::newRow("top level an array") << FileKind::Text << QByteArray(R"j([{"keys": {"openai": "sk"}}])j") << none
                                            << true << empty_record << none << false;
        QTest::newRow("top level a number")
            << FileKind::Text << QByteArray("42") << none << true << empty_record << none << false;
        QTest::newRow("top level a string")
            << FileKind::Text << QByteArray(R"j("keys")j") << none << true << empty_record << none << false;
        // Copying and writing a value recurse once per level, so a file nested past the limit is not kept; this one
        // is within the size that is read.
        QTest::newRow("nested past the depth limit")
            << FileKind::Text
            << R"j({"provider": "OpenAI (GPT)", "x": )j" + QByteArray("[").repeated(500000) +
                   QByteArray("]").repeated(500000) + "}"
            << none << true << empty_record << none << false;
        // Read as any other file, a named pipe would hold the start until a writer came, and a huge file would fill
        // the memory; both load as an unreadable file does.
        QTest::newRow("named pipe without a writer")
            << FileKind::Fifo << QByteArray() << none << true << empty_record << none << false;
        QTest::newRow("100 MiB file") << FileKind::Huge << QByteArray() << none << true << empty_record << none
                                      << false;
        const QByteArray provider_only = R"j({"provider": "OpenAI (GPT)"})j";
        QTest::newRow("valid file of exactly 1 MiB")
            << FileKind::Text << padded(provider_only, FILE_CAP) << none << true
            << QByteArray(R"j({"provider": "OpenAI (GPT)", "keys": {}})j") << none << false;
        QTest::newRow("valid file of 1 MiB and one byte")
            << FileKind::Text << padded(provider_only, FILE_CAP + 1) << none << true << empty_record << none << false;
        QTest::newRow("members of wrong types")
            << FileKind::Text
            << QByteArray(R"j({"keys": "sk", "base_urls": [1], "models": {"openai": 5, "ollama": "llama3"}, )j"
                          R"j("provider": 1, "style": null, "custom_prompt": {}, "api_key": 7, "model": 3, "x": [1]})j")
            << none << true << QByteArray(R"j({"models": {"ollama": "llama3"}, "model": 3, "x": [1], "keys": {}})j")
            << QByteArray(R"j({"keys": "sk", "api_key": 7})j") << false;
        QTest::newRow("key entries of wrong types")
            << FileKind::Text << QByteArray(R"j({"keys": {"openai": "sk-o", "ollama": null, "custom": ["sk"]}})j")
            << none << true << QByteArray(R"j({"keys": {"openai": "sk-o"}})j")
            << QByteArray(R"j({"keys": {"openai": "sk-o", "ollama": null, "custom": ["sk"]}})j") << true;
        QTest::newRow("legacy key of a catalogue provider")
            << FileKind::Text << QByteArray(R"j({"provider": "OpenAI (GPT)", "api_key": "sk-legacy"})j") << none << true
            << QByteArray(R"j({"provider": "OpenAI (GPT)", "keys": {"openai": "sk-legacy"}})j")
            << QByteArray(R"j({"api_key": "sk-legacy"})j") << true;
        QTest::newRow("legacy key of a provider the catalogue lacks")
            << FileKind::Text << QByteArray(R"j({"provider": "Mistral", "api_key": "sk-legacy"})j") << none << true
            << QByteArray(R"j({"provider": "Mistral", "keys": {"anthropic": "sk-legacy"}})j")
            << QByteArray(R"j({"api_key": "sk-legacy"})j") << true;
        QTest::newRow("legacy key without provider")
            << FileKind::Text << QByteArray(R"j({"api_key": "sk-legacy", "style": "Vivid"})j") << none << true
            << QByteArray(R"j({"style": "Vivid", "keys": {"anthropic": "sk-legacy"}})j")
            << QByteArray(R"j({"api_key": "sk-legacy"})j") << true;
        QTest::newRow("legacy key whose id already has an entry, even an empty one")
            << FileKind::Text
            << QByteArray(R"j({"api_key": "sk-legacy", "keys": {"openai": ""}, "provider": "OpenAI (GPT)"})j") << none
            << true << QByteArray(R"j({"keys": {"openai": ""}, "provider": "OpenAI (GPT)"})j")
            << QByteArray(R"j({"api_key": "sk-legacy", "keys": {"openai": ""}})j") << true;
        QTest::newRow("empty legacy key")
            << FileKind::Text << QByteArray(R"j({"provider": "OpenAI (GPT)", "api_key": ""})j") << none << true
            << QByteArray(R"j({"provider": "OpenAI (GPT)", "api_key": "", "keys": {}})j")
            << QByteArray(R"j({"api_key": ""})j") << false;
        QTest::newRow("stored keys win over the file's, new ones in reading order")
            << FileKind::Text << QByteArray(R"j({"keys": {"openai": "sk-file", "custom": "sk-c"}})j")
            << QByteArray(R"j({"unknown": "sk-u", "openai": "sk-store", "anthropic": "sk-a", "other": "sk-x"})j")
            << true
            << QByteArray(
                   R"j({"keys": {"openai": "sk-store", "custom": "sk-c", "anthropic": "sk-a", "unknown": "sk-u"}})j")
            << QByteArray(R"j({"keys": {"openai": "sk-file", "custom": "sk-c"}})j") << true;
        QTest::newRow("stored key wins over a migrated legacy key")
            << FileKind::Text << QByteArray(R"j({"provider": "OpenAI (GPT)", "api_key": "sk-legacy"})j")
            << QByteArray(R"j({"openai": "sk-store"})j") << true
            << QByteArray(R"j({"provider": "OpenAI (GPT)", "keys": {"openai": "sk-store"}})j")
            << QByteArray(R"j({"api_key": "sk-legacy"})j") << true;
        QTest::newRow("an empty stored key leaves the file's")
            << FileKind::Text << QByteArray(R"j({"keys": {"openai": "sk-file"}})j") << QByteArray(R"j({"openai": ""})j")
            << true << QByteArray(R"j({"keys": {"openai": "sk-file"}})j")
            << QByteArray(R"j({"keys": {"openai": "sk-file"}})j") << true;
        QTest::newRow("store not available") << FileKind::Text << QByteArray(R"j({"keys": {"openai": "sk-file"}})j")
                                             << QByteArray(R"j({"openai": "sk-store", "ollama": "sk-l"})j") << false
                                             << QByteArray(R"j({"keys": {"openai": "sk-file"}})j")
                                             << QByteArray(R"j({"keys": {"openai": "sk-file"}})j") << true;
    }

    void load() {
        QFETCH(FileKind, kind);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        QFETCH(bool, store_available);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, legacy);
        QFETCH(bool, has_keys);

        make_settings_path(_path, kind, file);
        MemoryKeyStore store;
        const Json entries = parse(stored);
        for (const auto& [id, key] : entries.items()) {
            store.set_entry(id, key.get<std::string>());
        }
        store.set_available(store_available);

        SettingsRecord record(_path, store);
        QVERIFY2(load_without_waiting(record, _path, kind), "the load waited for a writer");
        QCOMPARE(text_of(record.config), expected);
        QCOMPARE(text_of(record.legacy_keys), legacy);
        QCOMPARE(record.has_keys(), has_keys);
    }

    // A load in two steps: the file first, with the store's read only started; the store's keys come in with the
    // second step, once, and over the file's as in a load in one step.
    void load_in_two_steps() {
        put_file(_path, R"j({"provider": "OpenAI (GPT)", "keys": {"openai": "sk-file", "custom": "sk-c"}})j");
        MemoryKeyStore store;
        store.set_entry("openai", "sk-store");
        store.set_entry("anthropic", "sk-a");
        SettingsRecord record(_path, store);

        record.begin_load();
        QCOMPARE(text_of(record.config["keys"]), QByteArray(R"j({"openai": "sk-file", "custom": "sk-c"})j"));
        QCOMPARE(store.reads_ahead(), SettingsRecord::STORED_KEY_IDS);
        QVERIFY(store.reads().empty());

        record.finish_load();
        QCOMPARE(text_of(record.config["keys"]),
                 QByteArray(R"j({"openai": "sk-store", "custom": "sk-c", "anthropic": "sk-a"})j"));
        QCOMPARE(store.reads(), SettingsRecord::STORED_KEY_IDS);
        QCOMPARE(record._get_key_for_provider("OpenAI (GPT)"), std::string("sk-store"));

        // The second step takes the read of its first step only.
        record.finish_load();
        QCOMPARE(store.reads(), SettingsRecord::STORED_KEY_IDS);
    }

    // A file that loads as unreadable stays as it is, whatever it is, until a save replaces it with the record.
    // Before that first save, a regular file with any bytes in it is kept beside it as ".bak", its owner's alone:
    // it may be the user's settings in a form that this version cannot read, and their keys.
    void refused_file_is_kept_beside_before_the_first_save_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("holds_keys"); // members "keys" or "api_key", which the writer is told of
        QTest::newRow("invalid JSON") << FileKind::Text << QByteArray(R"j({"provider": "OpenAI (GPT)",)j") << true
                                      << false;
        QTest::newRow("top level an array")
            << FileKind::Text << QByteArray(R"j([{"keys": {"openai": "sk"}}])j") << true << true;
        QTest::newRow("invalid JSON with a legacy key")
            << FileKind::Text << QByteArray("{\"api_key\" :\n \"sk-old\", \"provider\": ") << true << true;
        QTest::newRow("invalid JSON naming keys only in a value")
            << FileKind::Text << QByteArray(R"j({"style": "keys", "custom_prompt": "api_key",)j") << true << false;
        QTest::newRow("nested past the depth limit")
            << FileKind::Text
            << R"j({"provider": "OpenAI (GPT)", "x": )j" + QByteArray("[").repeated(600) +
                   QByteArray("]").repeated(600) + "}"
            << true << false;
        QTest::newRow("empty file: nothing to keep") << FileKind::Text << QByteArray() << false << false;
        QTest::newRow("named pipe without a writer: nothing to keep")
            << FileKind::Fifo << QByteArray() << false << false;
    }

    void refused_file_is_kept_beside_before_the_first_save() {
        QFETCH(FileKind, kind);
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);
        QFETCH(bool, holds_keys);
        make_settings_path(_path, kind, file);
        const QString before = file_state(_path);
        const QByteArray digest = kind == FileKind::Fifo ? QByteArray() : file_digest(_path);
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        QVERIFY2(load_without_waiting(record, _path, kind), "the load waited for a writer");
        QCOMPARE(text_of(record.config), QByteArray(R"j({"keys": {}})j"));
        QCOMPARE(record.provider(), std::string("Anthropic (Claude)"));
        QCOMPARE(file_state(_path), before);
        QCOMPARE(home_entries(), QStringList{QFileInfo(_path).fileName()});

        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        QVERIFY2(file_state(_path).startsWith(u"regular file"_s), qPrintable(file_state(_path)));
        QCOMPARE(contents(_path), FIRST_SAVE);
        QStringList expected{QFileInfo(_path).fileName()};
        const QString copy = _path + u".bak"_s;
        if (kept) {
            expected << QFileInfo(copy).fileName();
            QCOMPARE(file_digest(copy), digest);
            QCOMPARE(file_mode(copy), u"600"_s);
        }
        QCOMPARE(home_entries(), expected);
        QCOMPARE(notices(record),
                 holds_keys ? QStringList{keys_in_clear(u".stovrin_config.json.bak"_s)} : QStringList{});

        // Later saves replace the record's own file, and keep nothing more.
        record.save_config(values("Ollama (Local)", "llama3"));
        QCOMPARE(home_entries(), expected);
        if (kept) {
            QCOMPARE(file_digest(copy), digest);
        }
        QCOMPARE(notices(record), QStringList{});
    }

    // A refused file that cannot be copied is neither copied nor replaced, and the writer is told why at the first
    // save of each start. One larger than a load reads is no file of the program's, and copying it could take any
    // time and room: it is not even read.
    void refused_file_that_cannot_be_copied_is_left_as_it_is_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("notice");
        const QString unreadable = u"\u26A0  Settings not saved: no copy of ~/.stovrin_config.json could be kept "
                                   u"\u2014 Permission denied"_s;
        QTest::newRow("100 MiB sparse file") << FileKind::Huge << QByteArray() << 0644 << NOT_SAVED_PAST_THE_LIMIT;
        QTest::newRow("valid file of 1 MiB and one byte")
            << FileKind::Text << padded(R"j({"style": "Vivid", "keys": {"openai": "sk-old"}})j", FILE_CAP + 1) << 0644
            << NOT_SAVED_PAST_THE_LIMIT;
        QTest::newRow("a file its owner may not read")
            << FileKind::Text << QByteArray(R"j({"style": "Vivid"})j") << 0200 << unreadable;
        QTest::newRow("a 100 MiB file its owner may not read") << FileKind::Huge << QByteArray() << 0200 << unreadable;
    }

    void refused_file_that_cannot_be_copied_is_left_as_it_is() {
        QFETCH(FileKind, kind);
        QFETCH(QByteArray, file);
        QFETCH(int, mode);
        QFETCH(QString, notice);
        make_settings_path(_path, kind, file);
        QCOMPARE(::chmod(QFile::encodeName(_path).constData(), mode_t(mode)), 0);
        const QString before = file_state(_path) + u", mode "_s + file_mode(_path);
        MemoryKeyStore store;
        for (int start = 1; start <= 2; ++start) {
            SettingsRecord record(_path, store);
            QStringList told;
            {
                // Run as root, every file could be read.
                const stovrin::test::PermissionsEnforced enforced;
                QVERIFY(enforced.applied);
                record.load_config();
                record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
                told << notices(record);
                record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
                told << notices(record);
            }
            QCOMPARE(file_state(_path) + u", mode "_s + file_mode(_path), before);
            QCOMPARE(home_entries(), QStringList{QFileInfo(_path).fileName()});
            QCOMPARE(told, QStringList{notice});
        }
        QCOMPARE(::chmod(QFile::encodeName(_path).constData(), 0600), 0);
        if (kind == FileKind::Text) {
            QCOMPARE(contents(_path), file);
        }
    }

    // A copy kept before is never written over: the new one takes the next free name. With every name taken the
    // refused file stays where it is and the save writes nothing.
    void refused_file_never_replaces_an_earlier_copy_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("kept_as"); // empty: not kept, and the file not saved
        const QString name = u".stovrin_config.json"_s;
        // The refused file holds a key, so the writer hears where its copy is; or that nothing was saved.
        QTest::newRow("no copy yet") << QStringList{} << name + u".bak"_s;
        QTest::newRow("a copy from before") << QStringList{name + u".bak"_s} << name + u".2.bak"_s;
        QTest::newRow("the first free name")
            << QStringList{name + u".bak"_s, name + u".2.bak"_s, name + u".4.bak"_s} << name + u".3.bak"_s;
        QStringList every{name + u".bak"_s};
        for (int n = 2; n <= 9; ++n) {
            every << name + u".%1.bak"_s.arg(n);
        }
        QTest::newRow("every name taken") << every << QString();
    }

    void refused_file_never_replaces_an_earlier_copy() {
        QFETCH(QStringList, taken);
        QFETCH(QString, kept_as);
        const QString not_kept = u"\u26A0  Settings not saved: no copy of ~/.stovrin_config.json could be kept "
                                 u"\u2014 every name up to .9.bak is taken"_s;
        const QByteArray refused = R"j({"provider": "OpenAI (GPT)", "keys": {"openai": "sk-"})j";
        put_file(_path, refused);
        for (const QString& name : taken) {
            put_file(_home->filePath(name), "earlier copy " + name.toUtf8());
        }
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));

        for (const QString& name : taken) {
            QCOMPARE(contents(_home->filePath(name)), "earlier copy " + name.toUtf8());
        }
        QStringList expected = taken;
        expected << QFileInfo(_path).fileName();
        if (kept_as.isEmpty()) {
            QCOMPARE(contents(_path), refused);
        } else {
            QCOMPARE(contents(_path), FIRST_SAVE);
            QCOMPARE(contents(_home->filePath(kept_as)), refused);
            QCOMPARE(file_mode(_home->filePath(kept_as)), u"600"_s);
            expected << kept_as;
        }
        expected.sort();
        QStringList found = home_entries();
        found.sort();
        QCOMPARE(found, expected);
        QCOMPARE(notices(record), QStringList{kept_as.isEmpty() ? not_kept : keys_in_clear(kept_as)});
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        QCOMPARE(notices(record), QStringList{});
    }

    // The first save after a refused load keeps the file, then fails to write (as on a full disk); the next start
    // refuses the same file again, and its save finds it kept already.
    void refused_file_is_kept_once_when_a_save_fails() {
        const QByteArray refused = R"j({"style": "Vivid",)j";
        put_file(_path, refused);
        MemoryKeyStore store;
        {
            SettingsRecord record(_path, store);
            record.load_config();
            const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous_limit{};
            ::getrlimit(RLIMIT_FSIZE, &previous_limit);
            // Room for the copy of the refused file, not for the record.
            rlimit small = previous_limit;
            small.rlim_cur = 64;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            record.save_config(values("OpenAI (GPT)", "gpt-4o"));
            ::setrlimit(RLIMIT_FSIZE, &previous_limit);
            std::signal(SIGXFSZ, previous_handler);
            QCOMPARE(notices(record),
                     QStringList{u"\u26A0  Settings not saved to ~/.stovrin_config.json \u2014 File too large"_s});
        }
        QCOMPARE(contents(_path), refused);
        const QString copy = _path + u".bak"_s;
        QCOMPARE(contents(copy), refused);

        SettingsRecord restarted(_path, store);
        restarted.load_config();
        restarted.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        QCOMPARE(contents(_path), FIRST_SAVE);
        QCOMPARE(contents(copy), refused);
        QCOMPARE(file_mode(copy), u"600"_s);
        QCOMPARE(home_entries(), (QStringList{QFileInfo(_path).fileName(), QFileInfo(copy).fileName()}));
    }

    // A settings file that is a link to a file on another disk: the copy cannot be another name of the same file,
    // so its bytes are copied; the save then replaces the file that the link names, and the link stays.
    void refused_file_on_another_disk_is_copied() {
        stovrin::test::SmallTmpfs disk(_home->filePath(u"disk"_s), "1m");
        if (!disk.mounted) {
            QSKIP(qPrintable(u"cannot mount a small file system here: "_s + disk.error));
        }
        const QString real = disk.path + u"/settings.json"_s;
        const QByteArray refused = R"j({"style": "Vivid", "keys": {"openai": "sk-lost"}})j" + QByteArray(" junk");
        put_file(real, refused);
        QVERIFY(QFile::link(real, _path));
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));

        const QString copy = _path + u".bak"_s;
        QCOMPARE(contents(copy), refused);
        QCOMPARE(file_mode(copy), u"600"_s);
        QVERIFY(QFileInfo(copy).isFile() && !QFileInfo(copy).isSymLink());
        QVERIFY(QFileInfo(_path).isSymLink());
        QCOMPARE(contents(real), FIRST_SAVE);
        QCOMPARE(notices(record), QStringList{keys_in_clear(u".stovrin_config.json.bak"_s)});
    }

    // A settings file that links to a file in a folder that cannot be written, on another disk where one can be
    // had, that the load refuses: every start keeps trying to save over it and cannot. It is kept once, whatever
    // the number of starts, or never when it is past the size that a load reads; neither it nor its mode changes;
    // and the writer is told at the first save of each start, and of keys in clear only when the copy is made.
    void refused_file_behind_a_link_into_a_read_only_folder_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("first_start"); // the notices of the first save of the first start
        QTest::addColumn<QStringList>("later_starts");
        QTest::newRow("invalid JSON") << FileKind::Text << QByteArray(R"j({"style": "Vivid",)j")
                                      << QStringList{NOT_SAVED_PERMISSION} << QStringList{NOT_SAVED_PERMISSION};
        QTest::newRow("invalid JSON holding keys")
            << FileKind::Text << QByteArray(R"j({"keys": {"openai": "sk-old"}, "style": )j")
            << QStringList{keys_in_clear(u".stovrin_config.json.bak"_s), NOT_SAVED_PERMISSION}
            << QStringList{NOT_SAVED_PERMISSION};
        QTest::newRow("sparse file past the read limit")
            << FileKind::Huge << QByteArray() << QStringList{NOT_SAVED_PAST_THE_LIMIT}
            << QStringList{NOT_SAVED_PAST_THE_LIMIT};
    }

    void refused_file_behind_a_link_into_a_read_only_folder() {
        QFETCH(FileKind, kind);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, first_start);
        QFETCH(QStringList, later_starts);
        stovrin::test::SmallTmpfs disk(_home->filePath(u"disk"_s), "1m");
        const QString locked = disk.path + u"/locked"_s;
        QVERIFY(QDir().mkpath(locked));
        const QString real = locked + u"/settings.json"_s;
        make_settings_path(real, kind, file);
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        QVERIFY(QFile::link(real, _path));
        const QString before = file_state(real) + u", mode "_s + file_mode(real);
        const QByteArray digest = file_digest(real);
        const QString copy = _path + u".bak"_s;
        QStringList entries{QFileInfo(_path).fileName(), u"disk"_s};
        if (kind != FileKind::Huge) {
            entries.insert(1, QFileInfo(copy).fileName());
        }

        MemoryKeyStore store;
        QList<QStringList> told;
        for (int start = 1; start <= 3; ++start) {
            SettingsRecord record(_path, store);
            record.load_config();
            QStringList first;
            QStringList second;
            {
                // Run as root, the folder would take a new file like any other.
                const stovrin::test::PermissionsEnforced enforced;
                QVERIFY(enforced.applied);
                record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
                first = notices(record);
                record.save_config(values("Ollama (Local)", "llama3"));
                second = notices(record);
            }
            QCOMPARE(file_state(real) + u", mode "_s + file_mode(real), before);
            QVERIFY(QFileInfo(_path).isSymLink());
            QCOMPARE(home_entries(), entries);
            told << first << second;
        }
        QCOMPARE(told, (QList<QStringList>{first_start, {}, later_starts, {}, later_starts, {}}));
        QCOMPARE(file_digest(real), digest);
        if (kind != FileKind::Huge) {
            QCOMPARE(contents(copy), file);
            QCOMPARE(file_mode(copy), u"600"_s);
        }
        QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
    }

    // Another name of the settings file (a link to it from a folder of dotfiles, say) keeps its bytes and its mode
    // through the keep and the save: the copy and the new file are files of their own.
    void another_name_of_the_file_stays_as_it_was_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("a refused file") << QByteArray(R"j({"style": "Vivid",)j");
        QTest::newRow("a file that loads") << QByteArray(R"j({"style": "Vivid"})j");
    }

    void another_name_of_the_file_stays_as_it_was() {
        QFETCH(QByteArray, file);
        put_file(_path, file);
        QCOMPARE(::chmod(QFile::encodeName(_path).constData(), 0644), 0);
        QVERIFY(QDir(_home->path()).mkdir(u"dotfiles"_s));
        const QString other = _home->filePath(u"dotfiles/stovrin.json"_s);
        QCOMPARE(::link(QFile::encodeName(_path).constData(), QFile::encodeName(other).constData()), 0);
        const QString before = file_state(other) + u", mode "_s + file_mode(other);
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        QCOMPARE(file_state(other) + u", mode "_s + file_mode(other), before);
        QCOMPARE(contents(other), file);
        QCOMPARE(file_mode(_path), u"600"_s);
        QVERIFY(contents(_path).contains("\"provider\": \"OpenAI (GPT)\""));
        QCOMPARE(notices(record), QStringList{});
    }

    // A settings file that its owner made read-only stays read-only and as it was: the save fails with the
    // system's reason, and the writer is told once.
    void read_only_file_is_not_replaced_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("through_a_link");
        QTest::newRow("a file that loads") << QByteArray(R"j({"style": "Vivid"})j") << false;
        QTest::newRow("a refused file") << QByteArray(R"j({"style": "Vivid",)j") << false;
        QTest::newRow("a link to a file that loads") << QByteArray(R"j({"style": "Vivid"})j") << true;
    }

    void read_only_file_is_not_replaced() {
        QFETCH(QByteArray, file);
        QFETCH(bool, through_a_link);
        const QString real = through_a_link ? _home->filePath(u"settings.json"_s) : _path;
        put_file(real, file);
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0400), 0);
        if (through_a_link) {
            QVERIFY(QFile::link(real, _path));
        }
        const QString before = file_state(real) + u", mode "_s + file_mode(real);
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        QCOMPARE(file_state(real) + u", mode "_s + file_mode(real), before);
        QCOMPARE(contents(real), file);
        QCOMPARE(notices(record), QStringList{NOT_SAVED_PERMISSION});
        record.save_config(values("Ollama (Local)", "llama3"));
        QCOMPARE(file_state(real) + u", mode "_s + file_mode(real), before);
        QCOMPARE(notices(record), QStringList{});
        // The record keeps what the saves assigned, for the rest of the run.
        QCOMPARE(record.provider(), std::string("Ollama (Local)"));
    }

    // The file is never written larger than the next start reads: a record that would not fit leaves the file of
    // the last save that did, and the next start finds every setting of that save.
    void record_too_large_for_the_file_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("over"); // what the file would have past the size that is read
        QTest::newRow("ASCII, exactly the size read") << u"x"_s << qint64(0);
        QTest::newRow("ASCII, one byte more") << u"x"_s << qint64(1);
        QTest::newRow("CJK, well past it") << u"\u4e2d"_s << qint64(300000);
    }

    void record_too_large_for_the_file() {
        QFETCH(QString, unit);
        QFETCH(qint64, over);
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        // The same record but for its style, of the same length, and an instruction of one byte.
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Gothic", "!"));
        const QByteArray earlier = contents(_path);
        const qint64 overhead = earlier.size() - 1;
        const QString prompt = unit.repeated((FILE_CAP + over - overhead) / unit.toUtf8().size());
        QCOMPARE(overhead + prompt.toUtf8().size() > FILE_CAP, over > 0);

        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", prompt.toStdString()));
        QCOMPARE(notices(record), over > 0 ? QStringList{NOT_SAVED_INSTRUCTION} : QStringList{});
        SettingsRecord restarted(_path, store);
        restarted.load_config();
        if (over <= 0) {
            QCOMPARE(QFileInfo(_path).size(), FILE_CAP);
            QVERIFY(restarted.custom_prompt() == prompt.toStdString());
            QVERIFY(restarted.style() == std::string("Custom"));
        } else {
            QCOMPARE(contents(_path), earlier);
            QVERIFY(restarted.custom_prompt() == std::string("!"));
            QVERIFY(restarted.style() == std::string("Gothic"));
        }
        QCOMPARE(home_entries(), QStringList{QFileInfo(_path).fileName()});
    }

    // A record past the file's limit is told at the save that cannot write it, once while it stays too large: a
    // save that fits, and then one that does not, tells again.
    void record_too_large_is_told_once_until_a_save_fits() {
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        const std::string instruction(1100000, 'x');
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", instruction));
        QCOMPARE(notices(record), QStringList{NOT_SAVED_INSTRUCTION});
        QVERIFY(!QFile::exists(_path));
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", instruction));
        QCOMPARE(notices(record), QStringList{});

        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", "Short."));
        QCOMPARE(notices(record), QStringList{});
        QVERIFY(contents(_path).contains("\"custom_prompt\": \"Short.\""));
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", instruction));
        QCOMPARE(notices(record), QStringList{NOT_SAVED_INSTRUCTION});

        // Too large without the instruction: a model name pasted a million times, say.
        record.save_config(values("OpenAI (GPT)", std::string(1100000, 'm'), "", "", "Custom", "Short."));
        QCOMPARE(notices(record), QStringList{u"\u26A0  Settings not saved: they would take more than 1 MiB"_s});
        QVERIFY(contents(_path).contains("\"custom_prompt\": \"Short.\""));
        QVERIFY(contents(_path).contains("\"model\": \"gpt-4o\""));
    }

    void first_save_writes_six_members_in_order() {
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("Anthropic (Claude)", "claude-sonnet-4-20250514", "sk-ant", "", "Concise",
                                  "\u3000 Keep it \u201ctight\u201d \U0001F600\n\n"));
        QCOMPARE(contents(_path), QByteArray(R"j({"base_urls": {}, "provider": "Anthropic (Claude)", )j"
                                             R"j("model": "claude-sonnet-4-20250514", "style": "Concise", )j"
                                             "\"custom_prompt\": \"Keep it \u201ctight\u201d \U0001F600\", "
                                             R"j("models": {"anthropic": "claude-sonnet-4-20250514"}})j"));
        QCOMPARE(text_of(store.entries()), QByteArray(R"j({"anthropic": "sk-ant"})j"));
    }

    void saves_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Saves>("saves");
        QTest::addColumn<QByteArray>("expected_file");
        QTest::addColumn<QByteArray>("expected_keys");
        QTest::addColumn<QByteArray>("expected_store");
        // What a restart offers for the last save's provider: key, base URL, model.
        QTest::addColumn<QStringList>("after_restart");

        QTest::newRow("unknown members keep their place over saves")
            << QByteArray(R"j({"zeta": [1, {"b": null}], "provider": "OpenAI (GPT)", "extra": 2.5, "model": "old", )j"
                          R"j("style": "Vivid"})j")
            << Saves{values("OpenAI (GPT)", "gpt-4o", "sk-o"),
                     values("Ollama (Local)", "llama3", "", "http://127.0.0.1:11434"),
                     values("Anthropic (Claude)", "claude-x", "sk-a", "", "Gothic", " Dark \n")}
            << QByteArray(
                   R"j({"zeta": [1, {"b": null}], "provider": "Anthropic (Claude)", "extra": 2.5, )j"
                   R"j("model": "claude-x", "style": "Gothic", "base_urls": {"ollama": "http://127.0.0.1:11434"}, )j"
                   R"j("custom_prompt": "Dark", "models": {"openai": "gpt-4o", "ollama": "llama3", )j"
                   R"j("anthropic": "claude-x"}})j")
            << QByteArray(R"j({"openai": "sk-o", "anthropic": "sk-a"})j")
            << QByteArray(R"j({"anthropic": "sk-a", "openai": "sk-o"})j")
            << QStringList{u"sk-a"_s, QString(), u"claude-x"_s};
        QTest::newRow("an empty key entry keeps the stored key")
            << QByteArray() << Saves{values("OpenAI (GPT)", "gpt-4o", "sk-1"), values("OpenAI (GPT)", "gpt-4o", "")}
            << QByteArray(R"j({"base_urls": {}, "provider": "OpenAI (GPT)", "model": "gpt-4o", "style": "Concise", )j"
                          R"j("custom_prompt": "", "models": {"openai": "gpt-4o"}})j")
            << QByteArray(R"j({"openai": "sk-1"})j") << QByteArray(R"j({"openai": "sk-1"})j")
            << QStringList{u"sk-1"_s, QString(), u"gpt-4o"_s};
        QTest::newRow("an empty base URL removes it, setting it again appends it")
            << QByteArray()
            << Saves{values("OpenAI (GPT)", "gpt-4o", "", "http://a"),
                     values("Anthropic (Claude)", "c", "", "http://b"), values("OpenAI (GPT)", "gpt-4o", "", ""),
                     values("OpenAI (GPT)", "gpt-4o", "", "http://c")}
            << QByteArray(
                   R"j({"base_urls": {"anthropic": "http://b", "openai": "http://c"}, "provider": "OpenAI (GPT)", )j"
                   R"j("model": "gpt-4o", "style": "Concise", "custom_prompt": "", )j"
                   R"j("models": {"openai": "gpt-4o", "anthropic": "c"}})j")
            << QByteArray("{}") << QByteArray("{}") << QStringList{QString(), u"http://c"_s, u"gpt-4o"_s};
        QTest::newRow("an empty model entry writes an empty model and keeps the stored one")
            << QByteArray() << Saves{values("OpenAI (GPT)", "gpt-4o-mini"), values("OpenAI (GPT)", "")}
            << QByteArray(R"j({"base_urls": {}, "provider": "OpenAI (GPT)", "model": "", "style": "Concise", )j"
                          R"j("custom_prompt": "", "models": {"openai": "gpt-4o-mini"}})j")
            << QByteArray("{}") << QByteArray("{}") << QStringList{QString(), QString(), u"gpt-4o-mini"_s};
        QTest::newRow("entries stored as entered, the custom prompt stripped")
            << QByteArray()
            << Saves{values("OpenAI (GPT)", " mod\u00e8le ", "sk-1 ", " http://x/ ", "Custom",
                            "\u3000 Be \u201cterse\u201d.\u2028\n")}
            << QByteArray(
                   R"j({"base_urls": {"openai": " http://x/ "}, "provider": "OpenAI (GPT)", )j"
                   "\"model\": \" mod\u00e8le \", \"style\": \"Custom\", \"custom_prompt\": \"Be \u201cterse\u201d.\", "
                   "\"models\": {\"openai\": \" mod\u00e8le \"}}")
            << QByteArray(R"j({"openai": "sk-1 "})j") << QByteArray(R"j({"openai": "sk-1 "})j")
            << QStringList{u"sk-1 "_s, u" http://x/ "_s, u" mod\u00e8le "_s};
        QTest::newRow("a provider the catalogue lacks is stored under unknown")
            << QByteArray() << Saves{values("Mistral (Le Chat)", "mistral-large", "sk-m", "http://m")}
            << QByteArray(R"j({"base_urls": {"unknown": "http://m"}, "provider": "Mistral (Le Chat)", )j"
                          R"j("model": "mistral-large", "style": "Concise", "custom_prompt": "", )j"
                          R"j("models": {"unknown": "mistral-large"}})j")
            << QByteArray(R"j({"unknown": "sk-m"})j") << QByteArray(R"j({"unknown": "sk-m"})j")
            << QStringList{u"sk-m"_s, u"http://m"_s, u"mistral-large"_s};
        // Six bytes a letter as \u escapes, the file would be past the size that the next start reads.
        const QByteArray cyrillic = QString(180000, QChar(0x0436)).toUtf8();
        QTest::newRow("an instruction of 180,000 Cyrillic letters")
            << QByteArray() << Saves{values("OpenAI (GPT)", "gpt-4o", "", "", "Custom", cyrillic.toStdString())}
            << R"j({"base_urls": {}, "provider": "OpenAI (GPT)", "model": "gpt-4o", "style": "Custom", )j"
               "\"custom_prompt\": \"" +
                   cyrillic + "\", \"models\": {\"openai\": \"gpt-4o\"}}"
            << QByteArray("{}") << QByteArray("{}") << QStringList{QString(), QString(), u"gpt-4o"_s};
    }

    void saves() {
        QFETCH(QByteArray, file);
        QFETCH(Saves, saves);
        QFETCH(QByteArray, expected_file);
        QFETCH(QByteArray, expected_keys);
        QFETCH(QByteArray, expected_store);
        QFETCH(QStringList, after_restart);

        if (!file.isNull()) {
            put_file(_path, file);
        }
        MemoryKeyStore store;
        SettingsRecord record(_path, store);
        record.load_config();
        for (const auto& v : saves) {
            record.save_config(v);
        }
        QCOMPARE(contents(_path), expected_file);
        QCOMPARE(text_of(record.config["keys"]), expected_keys);
        QCOMPARE(text_of(store.entries()), expected_store);

        SettingsRecord restarted(_path, store);
        restarted.load_config();
        const std::string provider = restarted.provider();
        QCOMPARE(provider, saves.back().provider);
        const QStringList offered{QString::fromStdString(restarted._get_key_for_provider(provider)),
                                  QString::fromStdString(restarted._get_url_for_provider(provider)),
                                  QString::fromStdString(restarted._get_model_for_provider(provider))};
        QCOMPARE(offered, after_restart);
        QVERIFY(restarted.custom_prompt() == record.custom_prompt());
        QVERIFY(restarted.style() == record.style());
    }

    // The copy of the file's key members is written back only while the store has not taken every key, and it
    // never holds a key typed in this run.
    void legacy_copy_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<StoreMode>("mode");
        QTest::addColumn<QByteArray>("file_at_save");
        QTest::addColumn<QByteArray>("file_after_answers");
        QTest::addColumn<QByteArray>("legacy_after_answers");
        QTest::addColumn<QByteArray>("keys_after_restart");

        const QByteArray copy = R"j({"keys": {"openai": "sk-file", "bad": 5}, "api_key": "sk-old"})j";
        QTest::newRow("store takes every key") << LEGACY_FILE << StoreMode::Taking << LEGACY_SAVED << LEGACY_SAVED
                                               << QByteArray("{}") << QByteArray(R"j({"openai": "sk-typed"})j");
        QTest::newRow("store refuses writes")
            << LEGACY_FILE << StoreMode::Refusing << LEGACY_SAVED_WITH_COPY << LEGACY_SAVED_WITH_COPY << copy
            << QByteArray(R"j({"openai": "sk-file"})j");
        QTest::newRow("store not available")
            << LEGACY_FILE << StoreMode::Unavailable << LEGACY_SAVED_WITH_COPY << LEGACY_SAVED_WITH_COPY << copy
            << QByteArray(R"j({"openai": "sk-file"})j");
        QTest::newRow("store takes every key later")
            << LEGACY_FILE << StoreMode::TakingLater << LEGACY_SAVED_WITH_COPY << LEGACY_SAVED << QByteArray("{}")
            << QByteArray(R"j({"openai": "sk-typed"})j");
        QTest::newRow("store refuses writes later")
            << LEGACY_FILE << StoreMode::RefusingLater << LEGACY_SAVED_WITH_COPY << LEGACY_SAVED_WITH_COPY << copy
            << QByteArray(R"j({"openai": "sk-file"})j");

        const QByteArray plain = R"j({"style": "Concise", "base_urls": {}, "provider": "OpenAI (GPT)", )j"
                                 R"j("model": "gpt-4o", "custom_prompt": "", "models": {"openai": "gpt-4o"}})j";
        QTest::newRow("no key members in the file, store refuses")
            << QByteArray(R"j({"style": "Vivid"})j") << StoreMode::Refusing << plain << plain << QByteArray("{}")
            << QByteArray("{}");
    }

    void legacy_copy() {
        QFETCH(QByteArray, file);
        QFETCH(StoreMode, mode);
        QFETCH(QByteArray, file_at_save);
        QFETCH(QByteArray, file_after_answers);
        QFETCH(QByteArray, legacy_after_answers);
        QFETCH(QByteArray, keys_after_restart);

        put_file(_path, file);
        MemoryKeyStore store;
        configure(store, mode);
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-typed"));
        QCOMPARE(contents(_path), file_at_save);
        store.wait_for_writes(std::chrono::seconds(5));
        QCOMPARE(store.writes_in_flight(), 0);
        QCOMPARE(contents(_path), file_after_answers);
        QCOMPARE(text_of(record.legacy_keys), legacy_after_answers);
        QCOMPARE(record._get_key_for_provider("OpenAI (GPT)"), std::string("sk-typed"));

        SettingsRecord restarted(_path, store);
        restarted.load_config();
        QCOMPARE(text_of(restarted.config["keys"]), keys_after_restart);
    }

    void late_answers_rewrite_what_the_save_wrote() {
        put_file(_path, LEGACY_FILE);
        MemoryKeyStore store;
        configure(store, StoreMode::TakingLater);
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-typed"));
        // A provider switch before the answers must not reach the file before the next save.
        record.stash_provider_values("sk-x", "model-x", "http://x", "Ollama (Local)");
        store.wait_for_writes(std::chrono::seconds(5));
        QCOMPARE(contents(_path), LEGACY_SAVED);
        QCOMPARE(text_of(record.legacy_keys), QByteArray("{}"));
    }

    // With no working store, a single legacy key written back beside another provider would be read at the next
    // start as that provider's key and sent to its service; it stays with the provider it came from.
    void legacy_single_key_keeps_its_provider_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("written_back");
        QTest::newRow("no keys map") << QByteArray(R"j({"provider": "Anthropic (Claude)", "api_key": "sk-ant-old"})j")
                                     << QByteArray(R"j({"keys": {"anthropic": "sk-ant-old"})j");
        QTest::newRow("keys map without that id")
            << QByteArray(R"j({"keys": {"custom": "sk-c"}, "api_key": "sk-ant-old"})j")
            << QByteArray(R"j({"keys": {"custom": "sk-c", "anthropic": "sk-ant-old"})j");
        QTest::newRow("keys map already holding that id")
            << QByteArray(R"j({"keys": {"anthropic": "sk-kept"}, "provider": "Anthropic (Claude)", "api_key": "x"})j")
            << QByteArray(R"j({"keys": {"anthropic": "sk-kept"})j");
    }

    void legacy_single_key_keeps_its_provider() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, written_back);
        put_file(_path, file);
        MemoryKeyStore store;
        configure(store, StoreMode::Unavailable);
        {
            SettingsRecord record(_path, store);
            record.load_config();
            record.save_config(values("OpenAI (GPT)", "gpt-4o"));
        }
        const QByteArray saved = contents(_path);
        QVERIFY2(saved.startsWith(written_back + ", "), saved.constData());
        QVERIFY(saved.contains("\"provider\": \"OpenAI (GPT)\""));
        QVERIFY(!saved.contains("api_key"));

        SettingsRecord restarted(_path, store);
        restarted.load_config();
        QCOMPARE(restarted._get_key_for_provider("OpenAI (GPT)"), std::string());
        QVERIFY(!restarted._get_key_for_provider("Anthropic (Claude)").empty());
    }

    void legacy_single_key_is_written_back_as_held_for_its_own_provider() {
        put_file(_path, R"j({"provider": "OpenAI (GPT)", "api_key": "sk-old"})j");
        MemoryKeyStore store;
        configure(store, StoreMode::Unavailable);
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o"));
        QVERIFY2(contents(_path).startsWith(R"j({"api_key": "sk-old", "provider": "OpenAI (GPT)")j"),
                 contents(_path).constData());
    }

    void answers_after_the_record_is_gone_change_nothing() {
        put_file(_path, LEGACY_FILE);
        MemoryKeyStore store;
        configure(store, StoreMode::TakingLater);
        {
            SettingsRecord record(_path, store);
            record.load_config();
            record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-typed"));
        }
        store.wait_for_writes(std::chrono::seconds(5));
        QCOMPARE(store.writes_in_flight(), 0);
        QCOMPARE(text_of(store.entries()), QByteArray(R"j({"openai": "sk-typed"})j"));
        QCOMPARE(contents(_path), LEGACY_SAVED_WITH_COPY);
    }

    void failed_write_keeps_the_old_file_data() {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::newRow("file size limit reached part-way") << Obstacle::FileSizeLimit;
        QTest::newRow("the file's folder is a regular file") << Obstacle::FolderIsAFile;
    }

    void failed_write_keeps_the_old_file() {
        QFETCH(Obstacle, obstacle);
        const QByteArray old = R"j({"style": "Vivid", "provider": "Ollama (Local)"})j";
        QString path = _path;
        if (obstacle == Obstacle::FolderIsAFile) {
            path = _home->filePath(u"plain/.stovrin_config.json"_s);
            put_file(_home->filePath(u"plain"_s), old);
        } else {
            put_file(_path, old);
        }
        MemoryKeyStore store;
        SettingsRecord record(path, store);
        record.load_config();

        {
            // Like a full disk: no write may take a file past a few bytes.
            const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous_limit{};
            ::getrlimit(RLIMIT_FSIZE, &previous_limit);
            if (obstacle == Obstacle::FileSizeLimit) {
                rlimit small = previous_limit;
                small.rlim_cur = 16;
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1", "http://localhost:8080"));
            ::setrlimit(RLIMIT_FSIZE, &previous_limit);
            std::signal(SIGXFSZ, previous_handler);
        }

        const QString old_file = obstacle == Obstacle::FolderIsAFile ? _home->filePath(u"plain"_s) : _path;
        QCOMPARE(contents(old_file), old);
        QCOMPARE(QDir(_home->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(old_file).fileName()});
        // The record keeps what the save assigned before the file failed.
        QCOMPARE(record.provider(), std::string("OpenAI (GPT)"));
        QCOMPARE(record._get_key_for_provider("OpenAI (GPT)"), std::string("sk-1"));
        QCOMPARE(record._get_url_for_provider("OpenAI (GPT)"), std::string("http://localhost:8080"));
    }

    void file_is_its_owners_alone_data() {
        QTest::addColumn<int>("old_mode");
        QTest::newRow("new file") << 0;
        QTest::newRow("replacing a file readable by all") << 0644;
        QTest::newRow("replacing a file writable by all") << 0666;
    }

    void file_is_its_owners_alone() {
        QFETCH(int, old_mode);
        const mode_t previous_umask = ::umask(0);
        if (old_mode != 0) {
            put_file(_path, R"j({"style": "Vivid"})j");
            QCOMPARE(::chmod(QFile::encodeName(_path).constData(), mode_t(old_mode)), 0);
        }
        MemoryKeyStore store;
        store.set_available(false);
        SettingsRecord record(_path, store);
        record.load_config();
        record.save_config(values("OpenAI (GPT)", "gpt-4o", "sk-1"));
        ::umask(previous_umask);
        QVERIFY(contents(_path).contains("\"provider\": \"OpenAI (GPT)\""));
        QCOMPARE(file_mode(_path), u"600"_s);
    }

    void lookups_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("model");

        QTest::newRow("stored values") << QByteArray(
                                              R"j({"keys": {"openai": "sk-o"}, "base_urls": {"openai": "http://o"}, )j"
                                              R"j("models": {"openai": "gpt-4.1"}})j")
                                       << u"OpenAI (GPT)"_s << u"sk-o"_s << u"http://o"_s << u"gpt-4.1"_s;
        QTest::newRow("nothing stored: the catalogue's model")
            << QByteArray(R"j({"keys": {}})j") << u"Ollama (Local)"_s << QString() << QString() << u"llama3"_s;
        QTest::newRow("empty stored model: the catalogue's model")
            << QByteArray(R"j({"keys": {"custom": ""}, "models": {"custom": ""}, "base_urls": {}})j")
            << u"OpenAI-Compatible"_s << QString() << QString() << u"your-model-id"_s;
        QTest::newRow("another provider's values are not offered")
            << QByteArray(R"j({"keys": {"anthropic": "sk-a"}, "base_urls": {"anthropic": "http://a"}, )j"
                          R"j("models": {"anthropic": "c"}})j")
            << u"OpenAI (GPT)"_s << QString() << QString() << u"gpt-6-luna"_s;
        // A model the service has retired since it was saved is the writer's to change, never rewritten.
        QTest::newRow("a saved retired model is kept")
            << QByteArray(R"j({"keys": {}, "models": {"anthropic": "claude-sonnet-4-20250514"}})j")
            << u"Anthropic (Claude)"_s << QString() << QString() << u"claude-sonnet-4-20250514"_s;
        QTest::newRow("a name the catalogue lacks, nothing under unknown")
            << QByteArray(R"j({"keys": {"anthropic": "sk-a"}, "models": {"anthropic": "c"}})j") << u"Mistral"_s
            << QString() << QString() << QString();
        QTest::newRow("a name the catalogue lacks, values under unknown")
            << QByteArray(R"j({"keys": {"unknown": "sk-u"}, "base_urls": {"unknown": "http://u"}, )j"
                          R"j("models": {"unknown": "m-u"}})j")
            << u"Mistral"_s << u"sk-u"_s << u"http://u"_s << u"m-u"_s;
        QTest::newRow("record not loaded yet")
            << QByteArray("{}") << u"Anthropic (Claude)"_s << QString() << QString() << u"claude-sonnet-5-5"_s;
    }

    void lookups() {
        QFETCH(QByteArray, record);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, url);
        QFETCH(QString, model);

        MemoryKeyStore store;
        SettingsRecord settings(_path, store);
        settings.config = parse(record);
        const std::string provider = name.toStdString();
        QCOMPARE(QString::fromStdString(settings._get_key_for_provider(provider)), key);
        QCOMPARE(QString::fromStdString(settings._get_url_for_provider(provider)), url);
        QCOMPARE(QString::fromStdString(settings._get_model_for_provider(provider)), model);
    }

    void provider_switch_stash_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("entries"); // key, model, base URL, new provider
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("fresh record: the maps enter in the order of the steps")
            << QByteArray(R"j({"keys": {}})j") << QStringList{u"sk"_s, u"m"_s, u"u"_s, u"OpenAI (GPT)"_s}
            << QByteArray(
                   R"j({"keys": {"anthropic": "sk"}, "models": {"anthropic": "m"}, "base_urls": {"anthropic": "u"}, )j"
                   R"j("provider": "OpenAI (GPT)"})j");
        QTest::newRow("empty entries keep key and model, remove the base URL")
            << QByteArray(R"j({"keys": {"openai": "sk-o"}, "provider": "OpenAI (GPT)", "models": {"openai": "m-o"}, )j"
                          R"j("base_urls": {"openai": "u-o", "ollama": "u-l"}})j")
            << QStringList{QString(), QString(), QString(), u"Ollama (Local)"_s}
            << QByteArray(
                   R"j({"keys": {"openai": "sk-o"}, "provider": "Ollama (Local)", "models": {"openai": "m-o"}, )j"
                   R"j("base_urls": {"ollama": "u-l"}})j");
        QTest::newRow("an outgoing name the catalogue lacks, no base URL map added")
            << QByteArray(R"j({"keys": {}, "provider": "Mistral"})j")
            << QStringList{u"sk-u"_s, QString(), QString(), u"OpenAI (GPT)"_s}
            << QByteArray(R"j({"keys": {"unknown": "sk-u"}, "provider": "OpenAI (GPT)"})j");
        QTest::newRow("picking the provider already shown")
            << QByteArray(
                   R"j({"keys": {"openai": "sk-old"}, "provider": "OpenAI (GPT)", "base_urls": {"openai": "u"}})j")
            << QStringList{u"sk-new"_s, u"gpt-4o"_s, QString(), u"OpenAI (GPT)"_s}
            << QByteArray(R"j({"keys": {"openai": "sk-new"}, "provider": "OpenAI (GPT)", "base_urls": {}, )j"
                          R"j("models": {"openai": "gpt-4o"}})j");
    }

    void provider_switch_stash() {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, expected);

        MemoryKeyStore store;
        SettingsRecord settings(_path, store);
        settings.config = parse(record);
        settings.stash_provider_values(entries[0].toStdString(), entries[1].toStdString(), entries[2].toStdString(),
                                       entries[3].toStdString());
        QCOMPARE(text_of(settings.config), expected);
        QVERIFY(!QFile::exists(_path));
        QVERIFY(store.writes().empty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsRecord)
#include "test_settings_record.moc"
