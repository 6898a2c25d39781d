// An API key entered in the window reaches the credential store and the request's key header, and nothing else the
// program writes: not the settings file or any other file, not standard output or error, not the rest of the
// request. Through the window with the in-memory store (taking the key, refusing it, or absent), and through the
// real program with the desktop keyring under a home folder of its own.
#include "providers/chat_clients.h"
#include "settings/keychain_store.h"
#include "support/captured_output.h"
#include "support/local_server.h"
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <algorithm>

using namespace stovrin;
using stovrin::test::CapturedOutput;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::WindowFixture;

namespace {

const QString DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");

// A key that nothing else in the run could contain by chance; the part after the prefix is searched for too, so
// that a key cut short or with its prefix dropped is found as well.
const QByteArray KEY = "sk-leak-5e3b91c07a4d4f28b6e2";
const QByteArray KEY_CORE = "5e3b91c07a4d4f28b6e2";

Reply chat_reply(const test::Request& request) {
    if (request.path == "/v1/messages") {
        return Reply::json(R"({"content": [{"type": "text", "text": "The night was black."}]})");
    }
    return Reply::json(R"({"choices": [{"message": {"role": "assistant", "content": "The night was black."}}]})");
}

// Where in `bytes` the key shows, in UTF-8 or in UTF-16 (as a dump of a QString would hold it); empty when nowhere.
QString find_key(const QByteArray& bytes) {
    const QString core = QString::fromLatin1(KEY_CORE);
    const QByteArray utf16(reinterpret_cast<const char*>(core.utf16()), core.size() * 2);
    for (const QByteArray& needle : {KEY_CORE, utf16}) {
        if (const qsizetype at = bytes.indexOf(needle); at >= 0) {
            const QByteArray around = bytes.mid(std::max<qsizetype>(0, at - 40), needle.size() + 80);
            return QStringLiteral("at byte %1: %2")
                .arg(at)
                .arg(QString::fromLatin1(around.toPercentEncoding(" :/{}\",")));
        }
    }
    return {};
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder`, hidden ones and those in hidden folders included, by path; says which were found.
QMap<QString, QByteArray> files_below(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, read_file(path));
        found << QStringLiteral("%1 (%2 bytes)").arg(QDir(folder).relativeFilePath(path)).arg(files[path].size());
    }
    qInfo("searched: %s", qPrintable(found.join(QStringLiteral(", "))));
    return files;
}

// The raw request with its key header lines taken out; the lines themselves go to `key_lines`.
QByteArray without_key_header(const std::string& raw, const char* header, QByteArrayList& key_lines) {
    QByteArray rest;
    for (const QByteArray& line : QByteArray::fromStdString(raw).split('\n')) {
        if (line.toLower().startsWith(QByteArray(header).toLower() + ':')) {
            key_lines << line;
            continue;
        }
        rest += line + '\n';
    }
    return rest;
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { providers::global_init(); }

    void key_stays_in_the_store_and_the_header_window_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("refuses_writes");
        QTest::newRow("store takes the key") << true << false;
        // Where the key cannot be stored it lives in memory only: no fallback puts it into the settings file.
        QTest::newRow("store refuses the write") << true << true;
        QTest::newRow("no store") << false << false;
    }

    // Through the window: a refinement, a save of the result, a save that fails (which reports on standard
    // error), and the settings panel hidden (which saves the settings again).
    void key_stays_in_the_store_and_the_header_window() {
        QFETCH(bool, available);
        QFETCH(bool, refuses_writes);
        LocalServer server(chat_reply);
        WindowFixture f;
        f.store.set_available(available);
        f.store.set_fail_writes(refuses_writes);
        QTemporaryDir captured;
        bool refined = false;
        bool hidden = false;
        {
            // Test output goes to the captured files too while this lives, so nothing is checked before it ends.
            CapturedOutput output(captured.path());
            StovrinApp& app = f.build();
            app.apikey_entry->set_value(QString::fromLatin1(KEY));
            app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
            app.input_text->set_text(QStringLiteral("The night was dark."));
            app.improve_btn->press();
            refined = QTest::qWaitFor([&] { return app.status_var == DONE; }, 20000);
            f.next_save_name = f.dir.filePath(QStringLiteral("refined.txt"));
            app.save_output();
            f.next_save_name = f.dir.filePath(QStringLiteral("missing/refined.txt"));
            app.save_output();
            app.toggle_settings();
            hidden = !app.settings_visible;
            f.app.reset();
        }
        QVERIFY(refined);
        QVERIFY(hidden);
        const QByteArray out = read_file(captured.filePath(QStringLiteral("stdout")));
        const QByteArray err = read_file(captured.filePath(QStringLiteral("stderr")));

        const QMap<QString, QByteArray> written = files_below(f.dir.path());
        QVERIFY(written.contains(f.config_file()));
        QVERIFY(written.contains(f.dir.filePath(QStringLiteral("refined.txt"))));
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            const QString found = find_key(it.value());
            QVERIFY2(found.isEmpty(), qPrintable(it.key() + u' ' + found));
        }
        // The failed save's report, and nothing else, on standard error.
        QVERIFY2(err.startsWith("stovrin: could not save ") && err.count('\n') == 1, err.constData());
        QVERIFY2(find_key(out).isEmpty(), qPrintable(find_key(out)));
        QVERIFY2(find_key(err).isEmpty(), qPrintable(find_key(err)));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QByteArrayList key_lines;
        const QByteArray rest = without_key_header(requests[0].raw, "x-api-key", key_lines);
        QCOMPARE(key_lines, QByteArrayList{"x-api-key: " + KEY + '\r'});
        QVERIFY2(find_key(rest).isEmpty(), qPrintable(find_key(rest)));

        const bool stored = available && !refuses_writes;
        QCOMPARE(f.store.entries().count("anthropic"), std::size_t(stored ? 1 : 0));
        if (stored) {
            QCOMPARE(f.store.entries().at("anthropic"), KEY.toStdString());
        }
    }

    // The real program under a home folder of its own, with the desktop keyring of the test session: everything
    // it writes lands below that folder, where every file is searched.
    void key_stays_in_the_store_and_the_header_program() {
        if (qEnvironmentVariable("STOVRIN_IN_SESSION") != u"1") {
            QSKIP("needs the private D-Bus session and keyring of scripts/run-tests (it writes to the keyring)");
        }
        LocalServer server(chat_reply);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // Qt's own files (the file dialog's history, caches) and temporary files go below the home folder too.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("TMPDIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString output_file = home.filePath(QStringLiteral("refined.txt"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/stovrin_secrets_probe"),
                      {QString::fromStdString(server.base_url()), QString::fromLatin1(KEY), output_file});
        QVERIFY2(program.waitForFinished(60000), "the program did not finish");
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, err.constData());

        const QMap<QString, QByteArray> written = files_below(home.path());
        QVERIFY(written.contains(home.filePath(QStringLiteral(".stovrin_config.json"))));
        QVERIFY(written.contains(output_file));
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            const QString found = find_key(it.value());
            QVERIFY2(found.isEmpty(), qPrintable(it.key() + u' ' + found));
        }
        QVERIFY2(find_key(out).isEmpty(), qPrintable(find_key(out)));
        QVERIFY2(find_key(err).isEmpty(), qPrintable(find_key(err)));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QByteArrayList key_lines;
        const QByteArray rest = without_key_header(requests[0].raw, "Authorization", key_lines);
        QCOMPARE(key_lines, QByteArrayList{"Authorization: Bearer " + KEY + '\r'});
        QVERIFY2(find_key(rest).isEmpty(), qPrintable(find_key(rest)));

        settings::KeychainStore keyring;
        const auto stored = keyring.read_keys({"openai"}, std::chrono::seconds(10));
        QVERIFY(stored.count("openai") == 1);
        QCOMPARE(stored.at("openai"), KEY.toStdString());
    }
};

QTEST_MAIN(TestSecrets)
#include "test_secrets.moc"
