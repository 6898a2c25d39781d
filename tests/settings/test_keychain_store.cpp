/*
 * Writes keys through one KeychainStore and reads them back through others with the same service
 * name, both directly and beneath a SettingsRecord that loads and saves a settings file. Before
 * each test row, init makes a new home directory, file path and service name, so rows share no
 * entries. Writes are answered by callback, so the tests wait for the answers before they check
 * the file or open the next store.
 */
#include "providers/json_text.h"
#include "settings/keychain_store.h"
#include "settings/settings_record.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using stovrin::settings::KeychainStore;
using stovrin::settings::SettingsRecord;
using Json = nlohmann::ordered_json;

// Lets Qt Test carry this type in a table column and hand it back through QFETCH.
Q_DECLARE_METATYPE(SettingsRecord::WindowValues)

namespace {

QByteArray text_of(const Json& value) {
    return QByteArray::fromStdString(stovrin::providers::json_text::write(value));
}

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// Writes every entry and waits for the answers; true when the store took them all.
bool store_all(KeychainStore& store, const Json& entries) {
    int answered = 0;
    bool all_ok = true;
    for (const auto& [id, key] : entries.items()) {
        store.write_key(id, key.get<std::string>(), [&](bool ok) {
            ++answered;
            all_ok = all_ok && ok;
        });
    }
    store.wait_for_writes(10s);
    // The count catches a write still unanswered when the wait ended, which all_ok alone would let
    // pass as true. With no entries, 0 equals 0 and the result is true.
    return answered == int(entries.size()) && all_ok;
}

std::vector<std::string> all_ids() {
    return {"anthropic", "openai", "custom"};
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::string>)

// The credential store through QtKeychain against a real gnome-keyring in a private D-Bus session: entries
// written are read back by a later store (a later start of the program), and keys move from a legacy settings
// file into the store. Each test uses a service name of its own, never the program's.
class TestKeychainStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _home;
    QString _path;
    QString _service;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("STOVRIN_IN_SESSION") != u"1"_s) {
            // A skip in initTestCase keeps Qt Test from running the other tests of the class.
            QSKIP("needs the private D-Bus session and keyring of scripts/run-tests");
        }
    }

    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        qputenv("HOME", QFile::encodeName(_home->path()));
        _path = _home->filePath(u".stovrin_config.json"_s);
        _service = u"stovrin-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void entries_are_replaced_and_kept_per_service() {
        KeychainStore store(_service);
        QVERIFY(store_all(store, Json::parse(R"j({"openai": "sk-1", "custom": "sk-\u00e9 \ud83d\ude00 "})j")));
        QVERIFY(store_all(store, Json::parse(R"j({"openai": "sk-2"})j")));

        KeychainStore later(_service);
        // anthropic was never written, so it must be absent from the map rather than present with
        // an empty key. custom must still hold its value from the first round, since the second
        // wrote only openai.
        const auto found = later.read_keys({"anthropic", "openai", "custom"}, 5s);
        const std::map<std::string, std::string> expected{{"custom", "sk-\u00e9 \U0001F600 "}, {"openai", "sk-2"}};
        QVERIFY(found == expected);

        KeychainStore other(_service + u"-other"_s);
        QVERIFY(other.read_keys({"openai", "custom"}, 5s).empty());
    }

    // A read started ahead serves a later read_keys of the same ids, in flight or answered by then; a read_keys
    // of other ids reads anew. Stores made later, as the next start of the program makes one, still write: every
    // job of the process runs on the store's thread, whichever store started it.
    void a_read_started_ahead_data() {
        QTest::addColumn<std::vector<std::string>>("ahead");
        QTest::addColumn<std::vector<std::string>>("asked");
        QTest::addColumn<bool>("answered_before");

        const std::vector<std::string> all{"anthropic", "openai", "custom"};
        QTest::newRow("same ids, in flight") << all << all << false;
        QTest::newRow("same ids, answered") << all << all << true;
        QTest::newRow("same ids, other order")
            << all << std::vector<std::string>{"custom", "openai", "anthropic"} << false;
        // The early read covers only an id that has no entry, so reusing its answer would give an
        // empty map and fail the comparison.
        QTest::newRow("other ids") << std::vector<std::string>{"anthropic"} << all << false;
    }

    void a_read_started_ahead() {
        QFETCH(std::vector<std::string>, ahead);
        QFETCH(std::vector<std::string>, asked);
        QFETCH(bool, answered_before);
        {
            // The inner scope destroys this store before the next one is made, so the keys come
            // from an earlier object.
            KeychainStore store(_service);
            QVERIFY(store_all(store, Json::parse(R"j({"openai": "sk-1", "custom": "sk-2"})j")));
        }
        KeychainStore store(_service);
        store.start_reading(ahead);
        if (answered_before) {
            // qWait keeps processing events while it waits, which gives the early read time to be
            // answered before read_keys asks.
            QTest::qWait(500);
        }
        const std::map<std::string, std::string> expected{{"custom", "sk-2"}, {"openai", "sk-1"}};
        QVERIFY(store.read_keys(asked, 5s) == expected);

        QVERIFY(store_all(store, Json::parse(R"j({"openai": "sk-3", "custom": "sk-4"})j")));
        KeychainStore later(_service);
        QVERIFY(store_all(later, Json::parse(R"j({"openai": "sk-5"})j")));
        // One value from each writer: sk-4 from the store that had read ahead, sk-5 from the one
        // made after it.
        const std::map<std::string, std::string> rewritten{{"custom", "sk-4"}, {"openai", "sk-5"}};
        QVERIFY(later.read_keys(all_ids(), 5s) == rewritten);
    }

    void keys_survive_a_restart_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("keys_after_load");
        QTest::addColumn<SettingsRecord::WindowValues>("save");
        QTest::addColumn<QByteArray>("keys_after_restart");

        // An empty JSON object puts nothing into the store beforehand, whereas a null QByteArray
        // in the file column means that no settings file is created.
        const QByteArray none = "{}";
        QTest::newRow("a key typed in this run")
            << QByteArray() << none << QByteArray("{}")
            << SettingsRecord::WindowValues{"OpenAI (GPT)", "gpt-4o", "sk-typed ", "", "Concise", ""}
            << QByteArray(R"j({"openai": "sk-typed "})j");
        // The top-level api_key is filed under the id of the file's provider, here openai. The
        // window's key field is empty on save, and the key must survive that.
        QTest::newRow("a legacy single key moves into the store")
            << QByteArray(R"j({"provider": "OpenAI (GPT)", "api_key": "sk-legacy"})j") << none
            << QByteArray(R"j({"openai": "sk-legacy"})j")
            << SettingsRecord::WindowValues{"OpenAI (GPT)", "gpt-4o", "", "", "Concise", ""}
            << QByteArray(R"j({"openai": "sk-legacy"})j");
        // Both sources hold openai, and the store's sk-store replaces sk-file; custom is only in
        // the file and is added. After the save, custom too must come from the store.
        QTest::newRow("the stored key wins over the file's")
            << QByteArray(R"j({"keys": {"openai": "sk-file", "custom": "sk-c"}})j")
            << QByteArray(R"j({"openai": "sk-store"})j") << QByteArray(R"j({"openai": "sk-store", "custom": "sk-c"})j")
            << SettingsRecord::WindowValues{"OpenAI-Compatible", "m", "", "", "Concise", ""}
            << QByteArray(R"j({"openai": "sk-store", "custom": "sk-c"})j");
    }

    void keys_survive_a_restart() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, keys_after_load);
        QFETCH(SettingsRecord::WindowValues, save);
        QFETCH(QByteArray, keys_after_restart);

        if (!file.isNull()) {
            // The QFile closes at the end of this block, so the bytes are on hand before
            // load_config reads the path.
            QFile out(_path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        {
            KeychainStore store(_service);
            QVERIFY(store_all(store, Json::parse(stored.toStdString())));
        }

        KeychainStore store(_service);
        SettingsRecord record(_path, store);
        record.load_config();
        // Compared as text, so the order of the ids counts too: the third row expects openai
        // before custom.
        QCOMPARE(text_of(record.config["keys"]), keys_after_load);
        record.save_config(save);
        // The check of the file below has to come after this wait, because a key may leave the
        // file only once the store has taken it.
        store.wait_for_writes(10s);
        // The store took every key, so the file holds none.
        const QByteArray written = contents(_path);
        QVERIFY2(!written.contains("\"keys\"") && !written.contains("\"api_key\"") && !written.contains("sk-"),
                 written.constData());
        QCOMPARE(text_of(record.legacy_keys), QByteArray("{}"));

        // The file was just shown to hold no keys, so whatever this second record loads can only
        // have come from the keyring.
        KeychainStore restarted_store(_service);
        SettingsRecord restarted(_path, restarted_store);
        restarted.load_config();
        QCOMPARE(text_of(restarted.config["keys"]), keys_after_restart);
    }
};

// Runs the tests under a QCoreApplication, which supplies an event loop without needing a display.
QTEST_GUILESS_MAIN(TestKeychainStore)
#include "test_keychain_store.moc"
