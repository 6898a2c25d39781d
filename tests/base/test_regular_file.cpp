// Reading a whole regular file up to a cap: the bound holds at the byte, also where the size that the system gives
// is wrong, and the reasons for a refusal.
#include "base/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using stovrin::base::FileBytes;

namespace {

enum class Source { Written, Sparse, Missing, ProcCmdline };

// What /proc/self/cmdline holds, as Qt reads a file whose size is given as 0: in steps until the end.
QByteArray own_command_line() {
    QFile file(QStringLiteral("/proc/self/cmdline"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRegularFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_data() {
        QTest::addColumn<Source>("source");
        QTest::addColumn<QByteArray>("bytes"); // written, or the size of a sparse file in decimal
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("error");

        constexpr qint64 MIB = 1024 * 1024;
        QTest::newRow("empty file") << Source::Written << QByteArray() << qint64(16) << QByteArray() << QString();
        QTest::newRow("below the cap") << Source::Written << QByteArray("line\r\n\0bytes", 13) << qint64(16)
                                       << QByteArray("line\r\n\0bytes", 13) << QString();
        QTest::newRow("exactly the cap") << Source::Written << QByteArray(16, 'x') << qint64(16) << QByteArray(16, 'x')
                                         << QString();
        QTest::newRow("one byte past the cap") << Source::Written << QByteArray(17, 'x') << qint64(16) << QByteArray()
                                               << QStringLiteral("larger than 16 bytes");
        QTest::newRow("empty file, cap 0") << Source::Written << QByteArray() << qint64(0) << QByteArray() << QString();
        QTest::newRow("one byte, cap 0") << Source::Written << QByteArray("x") << qint64(0) << QByteArray()
                                         << QStringLiteral("larger than 0 bytes");
        QTest::newRow("exactly a cap of 1 MiB")
            << Source::Sparse << QByteArray::number(MIB) << MIB << QByteArray(MIB, '\0') << QString();
        QTest::newRow("one byte past a cap of 1 MiB") << Source::Sparse << QByteArray::number(MIB + 1) << MIB
                                                      << QByteArray() << QStringLiteral("larger than 1 MiB");
        QTest::newRow("missing file") << Source::Missing << QByteArray() << qint64(16) << QByteArray()
                                      << QStringLiteral("No such file or directory");
        // Its size is given as 0 and it holds more: only reading to the end, no further than the cap, shows how much.
        const QByteArray command_line = own_command_line();
        QTest::newRow("size given as 0, content within the cap")
            << Source::ProcCmdline << QByteArray() << qint64(64 * 1024) << command_line << QString();
        QTest::newRow("size given as 0, content past the cap")
            << Source::ProcCmdline << QByteArray() << qint64(command_line.size() - 1) << QByteArray()
            << QStringLiteral("larger than %1 bytes").arg(command_line.size() - 1);
    }

    void read() {
        QFETCH(Source, source);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, cap);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("file"));
        if (source == Source::Written || source == Source::Sparse) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (source == Source::Written) {
                QCOMPARE(file.write(bytes), bytes.size());
            } else {
                QVERIFY(file.resize(bytes.toLongLong()));
            }
        } else if (source == Source::ProcCmdline) {
            path = QStringLiteral("/proc/self/cmdline");
            if (!QFile::exists(path)) {
                QSKIP("no /proc/self/cmdline to read");
            }
            QCOMPARE(QFileInfo(path).size(), qint64(0));
        }

        const FileBytes read = stovrin::base::read_regular_file(path, cap);
        QCOMPARE(read.error, error);
        QCOMPARE(read.bytes.has_value(), error.isEmpty());
        if (read.bytes) {
            QCOMPARE(read.bytes->size(), expected.size());
            QVERIFY(*read.bytes == expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "test_regular_file.moc"
