#include "support/local_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using stovrin::test::LocalServer;
using stovrin::test::Reply;

// Closing the window while a request is in flight ends the process at once, with status 0, however late the
// reply comes.
class TestAppExit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closing_mid_request_exits_at_once_data() {
        QTest::addColumn<int>("close_after_ms");
        QTest::addColumn<bool>("answers_later");
        QTest::newRow("never answers") << 300 << false;
        QTest::newRow("answers while closing") << 250 << true;
        QTest::newRow("answers just after closing") << 200 << true;
    }

    void closing_mid_request_exits_at_once() {
        QFETCH(int, close_after_ms);
        QFETCH(bool, answers_later);
        LocalServer server([answers_later](const stovrin::test::Request&) {
            if (!answers_later) {
                return Reply::never_answer();
            }
            Reply reply = Reply::json("{\"message\": {\"content\": \"late\"}}");
            reply.delay = std::chrono::milliseconds(250);
            return reply;
        });

        // Several runs: a late post racing the shutdown would crash only now and then.
        for (int run = 0; run < 5; ++run) {
            QTemporaryDir home;
            QFile config(home.filePath(QStringLiteral(".stovrin_config.json")));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("{\"provider\": \"Ollama (Local)\", \"base_urls\": {\"ollama\": \"" +
                         QByteArray::fromStdString(server.base_url()) + "\"}}");
            config.close();

            QProcess probe;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // No credential store: the probe must not wait on one.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
            probe.setProcessEnvironment(env);
            probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/stovrin_close_probe"),
                        {QString::number(close_after_ms)});
            QVERIFY(probe.waitForStarted());
            // A hang waiting for the network would run into the server's never-ending reply.
            QVERIFY2(probe.waitForFinished(20000), "the program did not end after its window was closed");
            QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
            QCOMPARE(probe.exitCode(), 0);
        }
        QVERIFY(server.requests().size() >= 5);
    }

    // After the window is closed the program waits a while for key writes still in flight. A refinement that
    // fails in that time must not open its error box: a modal box with no window behind it would keep the
    // process alive until someone dismissed it.
    void failure_while_waiting_for_key_writes_opens_no_box() {
        // A session bus that takes connections and never answers: the key write at the press stays in flight,
        // and the program waits its whole bound for it after the close.
        QTemporaryDir bus_dir;
        QLocalServer silent_bus;
        QVERIFY(silent_bus.listen(bus_dir.filePath(QStringLiteral("bus"))));

        // The close comes 200 ms after the press, the failure 400 ms after the request: inside that wait.
        LocalServer server([](const stovrin::test::Request&) {
            Reply reply = Reply::json(R"({"error": {"message": "Overloaded"}})", 529, "Overloaded");
            reply.delay = std::chrono::milliseconds(400);
            return reply;
        });
        QTemporaryDir home;
        QFile config(home.filePath(QStringLiteral(".stovrin_config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("{\"provider\": \"OpenAI-Compatible\", \"models\": {\"custom\": \"m\"}, \"base_urls\": "
                     "{\"custom\": \"" +
                     QByteArray::fromStdString(server.base_url()) + "\"}}");
        config.close();

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + silent_bus.fullServerName());
        probe.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/stovrin_close_probe"),
                    {QStringLiteral("200"), QStringLiteral("sk-pending")});
        QVERIFY(probe.waitForStarted());
        QVERIFY2(probe.waitForFinished(30000), "the program did not end: a box was left open after the close");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        // The request went out, and the program did wait for the write (its start-up read waited as long), so
        // the failure came back while it waited.
        QCOMPARE(server.requests().size(), std::size_t{1});
        QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestAppExit)
#include "test_app_exit.moc"
