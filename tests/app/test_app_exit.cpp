#include "support/local_server.h"

#include <QFile>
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
};

QTEST_GUILESS_MAIN(TestAppExit)
#include "test_app_exit.moc"
