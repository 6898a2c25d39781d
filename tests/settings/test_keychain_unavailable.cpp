#include "providers/json_text.h"
#include "settings/keychain_store.h"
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

    // Each wait ends by its own bound, not by D-Bus's time-out of 25 s: with a bus that never answers, a read and
    // a wait for writes return within a few times the bound given (a ceiling far above the bound, so a slow machine
    // cannot make it fail, and far below D-Bus's own time-out, so a wait without a deadline does).
    void reads_find_nothing_and_writes_do_not_succeed() {
        constexpr auto BOUND = 500ms;
        constexpr qint64 CEILING_MS = 6 * 500;
        KeychainStore store(u"stovrin-test"_s);
        QElapsedTimer clock;
        clock.start();
        const auto found = store.read_keys(SettingsRecord::STORED_KEY_IDS, BOUND);
        const qint64 read_ms = clock.elapsed();
        qInfo("reading %zu ids took %lld ms", SettingsRecord::STORED_KEY_IDS.size(), read_ms);
        QVERIFY(found.empty());
        QVERIFY2(read_ms < CEILING_MS, qPrintable(QString::number(read_ms)));

        bool succeeded = false;
        bool answered = false;
        store.write_key("openai", "sk-typed", [&](bool ok) {
            answered = true;
            succeeded = succeeded || ok;
        });
        clock.restart();
        store.wait_for_writes(BOUND);
        const qint64 wait_ms = clock.elapsed();
        qInfo("waiting for the write took %lld ms (%s)", wait_ms, answered ? "answered" : "unanswered");
        QVERIFY(!succeeded);
        QVERIFY2(wait_ms < CEILING_MS, qPrintable(QString::number(wait_ms)));
    }

    // Start-up reads every key id within the record's own bound.
    void loading_ends_within_the_store_bound() {
        KeychainStore store(u"stovrin-test"_s);
        SettingsRecord record(_path, store);
        QElapsedTimer clock;
        clock.start();
        record.load_config();
        const qint64 load_ms = clock.elapsed();
        qInfo("loading took %lld ms", load_ms);
        const qint64 ceiling_ms = 2 * qint64(SettingsRecord::STORE_READ_BOUND.count());
        QVERIFY2(load_ms < ceiling_ms, qPrintable(QString::number(load_ms)));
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
