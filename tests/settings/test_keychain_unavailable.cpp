#include "providers/json_text.h"
#include "settings/keychain_store.h"
#include "settings/settings_record.h"

#include <QDir>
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

// The command lines of this user's dbus-launch processes that autolaunched a bus (they stay to watch the display).
QStringList autolaunched_buses() {
    QStringList found;
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QByteArray line = contents(u"/proc/"_s + pid + u"/cmdline"_s);
        line.replace('\0', ' ');
        if (line.contains("dbus-launch") && line.contains("--autolaunch")) {
            found << pid + u": "_s + QString::fromLocal8Bit(line);
        }
    }
    return found;
}

QStringList new_entries(const QStringList& now, const QStringList& before) {
    QStringList added;
    for (const QString& entry : now) {
        if (!before.contains(entry)) {
            added << entry;
        }
    }
    return added;
}

} // namespace

// The credential store through QtKeychain when it cannot serve: run once with no session bus address at all (no bus
// may be started, and the store answers at once), once with an address where no bus listens (reads and writes fail
// at once) and once with a session bus that accepts connections and never answers (like a keyring
// waiting on a password prompt). Start-up must come through in bounded time with the file's keys, and a save must
// keep the keys that the file held.
class TestKeychainUnavailable : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _bus_dir;
    QStringList _autolaunches_before;
    QLocalServer _silent_bus;
    std::unique_ptr<QTemporaryDir> _home;
    QString _path;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("STOVRIN_TEST_NO_ADDRESS")) {
            // No address and no bus in the runtime folder, as in a session started without D-Bus; a dbus-launch
            // first on PATH notes each start that a library would make of a bus of its own.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_bus_dir.path()));
            const QString launcher = _bus_dir.filePath(u"dbus-launch"_s);
            QFile script(launcher);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/launched\"\nexit 1\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            qputenv("PATH", QFile::encodeName(_bus_dir.path()) + ":" + qgetenv("PATH"));
            // libdbus autolaunches only for an X11 display.
            if (const QByteArray display = qgetenv("STOVRIN_TEST_DISPLAY"); !display.isEmpty()) {
                qputenv("DISPLAY", display);
            }
            _autolaunches_before = autolaunched_buses();
            stovrin::settings::forgo_session_bus_autolaunch();
        }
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
        QCOMPARE(store.reach(), qEnvironmentVariableIsSet("STOVRIN_TEST_NO_ADDRESS")
                                    ? stovrin::settings::KeyStore::Reach::NoSessionBus
                                    : stovrin::settings::KeyStore::Reach::NoAnswer);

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

    // Without an address nothing starts a bus: not QtKeychain's libsecret through GLib (which would run dbus-launch
    // from PATH), nor libdbus (which runs its own dbus-launch --autolaunch, left running after the program ends).
    void no_bus_is_started_without_an_address() {
        if (!qEnvironmentVariableIsSet("STOVRIN_TEST_NO_ADDRESS")) {
            QSKIP("runs with no session bus address only");
        }
        {
            KeychainStore store(u"stovrin-test"_s);
            SettingsRecord record(_path, store);
            record.load_config();
            record.save_config({"OpenAI (GPT)", "gpt-x", "sk-typed", "", "Concise", ""});
            store.wait_for_writes(1s);
        }
        QVERIFY2(!QFile::exists(_bus_dir.filePath(u"launched"_s)), contents(_bus_dir.filePath(u"launched"_s)));
        const QStringList started = new_entries(autolaunched_buses(), _autolaunches_before);
        QVERIFY2(started.isEmpty(), qPrintable(started.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "test_keychain_unavailable.moc"
