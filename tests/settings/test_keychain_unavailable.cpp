#include "providers/json_text.h"
#include "settings/settings_record.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using stovrin::settings::KeychainStore;
using stovrin::settings::SettingsRecord;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

} // namespace

// The credential store through QtKeychain when it cannot serve: run once with no D-Bus session at all (reads and
// writes fail at once) and once with a session bus that accepts connections and never answers (like a keyring
// waiting on a password prompt). Start-up must come through in bounded time with the file's keys, and a save must
// keep the keys that the file held.
class TestKeychainUnavailable : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _bus_dir;
    QLocalServer _silent_bus;
    std::unique_ptr<QTemporaryDir> _home;
    QString _path;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("STOVRIN_TEST_SILENT_BUS")) {
            const QString socket = _bus_dir.filePath(u"bus"_s);
            QVERIFY(_silent_bus.listen(socket));
            qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(u"unix:path="_s + socket));
        }
        qInfo("DBUS_SESSION_BUS_ADDRESS=%s", qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
    }

    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        qputenv("HOME", QFile::encodeName(_home->path()));
        _path = _home->filePath(u".stovrin_config.json"_s);
        // A store that cannot serve is no reason to say anything.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
    }

    void reads_find_nothing_and_writes_do_not_succeed() {
        KeychainStore store(u"stovrin-test"_s);
        QElapsedTimer clock;
        clock.start();
        const auto found = store.read_keys(SettingsRecord::STORED_KEY_IDS, 1s);
        qInfo("reading %zu ids took %lld ms", SettingsRecord::STORED_KEY_IDS.size(), clock.elapsed());
        QVERIFY(found.empty());

        bool succeeded = false;
        store.write_key("openai", "sk-typed", [&](bool ok) { succeeded = succeeded || ok; });
        store.wait_for_writes(1s);
        QVERIFY(!succeeded);
    }

    void file_keys_outlive_the_missing_store() {
        {
            QFile file(_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"j({"keys": {"openai": "sk-file"}, "provider": "OpenAI (GPT)"})j");
        }
        KeychainStore store(u"stovrin-test"_s);
        SettingsRecord record(_path, store);
        record.load_config();
        QCOMPARE(record._get_key_for_provider("OpenAI (GPT)"), std::string("sk-file"));

        record.save_config({"Anthropic (Claude)", "claude-x", "sk-typed", "", "Concise", ""});
        store.wait_for_writes(1s);
        QCOMPARE(contents(_path), QByteArray(R"j({"keys": {"openai": "sk-file"}, "provider": "Anthropic (Claude)", )j"
                                             R"j("base_urls": {}, "model": "claude-x", "style": "Concise", )j"
                                             R"j("custom_prompt": "", "models": {"anthropic": "claude-x"}})j"));
        // This run still uses the typed key.
        QCOMPARE(record._get_key_for_provider("Anthropic (Claude)"), std::string("sk-typed"));

        SettingsRecord restarted(_path, store);
        restarted.load_config();
        QCOMPARE(restarted._get_key_for_provider("OpenAI (GPT)"), std::string("sk-file"));
        QCOMPARE(restarted._get_key_for_provider("Anthropic (Claude)"), std::string());
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "test_keychain_unavailable.moc"
