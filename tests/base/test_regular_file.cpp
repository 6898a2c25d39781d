// Reading a whole regular file up to a cap: the bound holds at the byte, also where the size that the system gives
// is wrong, and the reasons for a refusal. Keeping a file beside it before it is replaced, and the replacement:
// neither ever changes the file it keeps or refuses to replace, nor another name of it.
#include "base/regular_file.h"
#include "support/permissions_enforced.h"
#include "support/save_obstacles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using stovrin::base::FileBytes;
using stovrin::base::KeptFile;

namespace {

enum class Source { Written, Sparse, Missing, ProcCmdline };

constexpr qint64 MIB = 1024 * 1024;

// What is at the path to keep: a file of FILE_BYTES (readable by all, read-only, or with a second name in another
// folder), a sparse file far past the cap, an empty file, or nothing.
enum class Original { Plain, SecondName, ReadOnly, SparsePastCap, Empty, Missing };
// What holds the names that a copy may take before the keep.
enum class Beside { Nothing, SameBytes, OtherBytes, SameSizeOtherBytes, OtherThenSame, LinkToSameBytes, EveryName };

const QByteArray FILE_BYTES = R"j({"style": "Vivid", "keys": {"openai": "sk-old"},)j";

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// The permission bits in octal, as ls shows them, and the inode: what a chmod or a replacement changes.
QString mode_and_inode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("<no file>");
    }
    return QStringLiteral("mode %1, inode %2").arg(QString::number(info.st_mode & 07777, 8)).arg(info.st_ino);
}

QString mode_of(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? QString::number(info.st_mode & 07777, 8)
                                                                   : QStringLiteral("<no file>");
}

QString kept_name(int number) {
    return number == 1 ? QStringLiteral("settings.json.bak") : QStringLiteral("settings.json.%1.bak").arg(number);
}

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

    void keep_data() {
        QTest::addColumn<Original>("original");
        QTest::addColumn<Beside>("beside");
        QTest::addColumn<QString>("copy"); // the name that holds the bytes after the keep; empty for none
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("error");

        const QString first = kept_name(1);
        const QString second = kept_name(2);
        QTest::newRow("a file readable by all") << Original::Plain << Beside::Nothing << first << true << QString();
        // A second name of the same file would share its mode: the copy's owner-only mode would reach the other
        // name, and the original's.
        QTest::newRow("a file with a second name in another folder")
            << Original::SecondName << Beside::Nothing << first << true << QString();
        QTest::newRow("a file its owner made read-only")
            << Original::ReadOnly << Beside::Nothing << first << true << QString();
        // Never read whole, nor copied: no file of the program's is that large.
        QTest::newRow("a sparse file far past the cap")
            << Original::SparsePastCap << Beside::Nothing << QString() << false << QStringLiteral("larger than 1 MiB");
        // A start that keeps a file and then cannot replace it finds it kept at the next start.
        QTest::newRow("the same bytes kept before")
            << Original::Plain << Beside::SameBytes << first << false << QString();
        QTest::newRow("the same bytes kept before, at the second name")
            << Original::Plain << Beside::OtherThenSame << second << false << QString();
        QTest::newRow("other bytes at the first name")
            << Original::Plain << Beside::OtherBytes << second << true << QString();
        QTest::newRow("other bytes of the same size at the first name")
            << Original::Plain << Beside::SameSizeOtherBytes << second << true << QString();
        // A link is never taken for a copy, nor followed.
        QTest::newRow("a link to the same bytes at the first name")
            << Original::Plain << Beside::LinkToSameBytes << second << true << QString();
        QTest::newRow("every name taken by other bytes") << Original::Plain << Beside::EveryName << QString() << false
                                                         << QStringLiteral("every name up to .9.bak is taken");
        QTest::newRow("an empty file: nothing to keep")
            << Original::Empty << Beside::Nothing << QString() << false << QString();
        QTest::newRow("no file: nothing to keep")
            << Original::Missing << Beside::Nothing << QString() << false << QString();
    }

    // The copy is a file of its own, its owner's alone; the original, and every other name it has, stay as they
    // were, mode included; nothing is written over, and nothing is left but the copy.
    void keep() {
        QFETCH(Original, original);
        QFETCH(Beside, beside);
        QFETCH(QString, copy);
        QFETCH(bool, made);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const mode_t previous_umask = ::umask(022);
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        const QString other_name = dir.filePath(QStringLiteral("elsewhere/settings.json"));
        switch (original) {
        case Original::Plain:
        case Original::SecondName:
        case Original::ReadOnly:
            write_bytes(path, FILE_BYTES);
            break;
        case Original::SparsePastCap: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(256 * MIB));
            break;
        }
        case Original::Empty:
            write_bytes(path, QByteArray());
            break;
        case Original::Missing:
            break;
        }
        if (original == Original::SecondName) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other_name).constData()), 0);
        }
        if (original == Original::ReadOnly) {
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        }
        QByteArray other_bytes = "an earlier copy of other settings";
        switch (beside) {
        case Beside::Nothing:
            break;
        case Beside::SameBytes:
            write_bytes(dir.filePath(kept_name(1)), FILE_BYTES);
            break;
        case Beside::OtherBytes:
            write_bytes(dir.filePath(kept_name(1)), other_bytes);
            break;
        case Beside::SameSizeOtherBytes:
            other_bytes = QByteArray(FILE_BYTES).replace("Vivid", "Plain");
            write_bytes(dir.filePath(kept_name(1)), other_bytes);
            break;
        case Beside::OtherThenSame:
            write_bytes(dir.filePath(kept_name(1)), other_bytes);
            write_bytes(dir.filePath(kept_name(2)), FILE_BYTES);
            break;
        case Beside::LinkToSameBytes:
            write_bytes(dir.filePath(QStringLiteral("same.json")), FILE_BYTES);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("same.json")), dir.filePath(kept_name(1))));
            break;
        case Beside::EveryName:
            for (int number = 1; number <= stovrin::base::KEPT_COPIES; ++number) {
                write_bytes(dir.filePath(kept_name(number)), other_bytes + QByteArray::number(number));
            }
            break;
        }
        const QString state_before = mode_and_inode(path);
        const QStringList entries_before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QMap<QString, QByteArray> elsewhere_before =
            stovrin::test::snapshot(dir.filePath(QStringLiteral("elsewhere")));

        const KeptFile kept = stovrin::base::keep_regular_file(path, MIB);
        ::umask(previous_umask);

        QCOMPARE(mode_and_inode(path), state_before);
        if (original == Original::SecondName) {
            QCOMPARE(mode_and_inode(other_name), state_before);
        }
        QCOMPARE(stovrin::test::snapshot(dir.filePath(QStringLiteral("elsewhere"))), elsewhere_before);
        if (original != Original::SparsePastCap && original != Original::Missing) {
            QCOMPARE(read_bytes(path), original == Original::Empty ? QByteArray() : FILE_BYTES);
        }
        QStringList entries_after = entries_before;
        if (made) {
            entries_after << copy;
        }
        entries_after.sort();
        QStringList found =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        found.sort();
        QCOMPARE(found, entries_after);
        if (!copy.isEmpty()) {
            const QString copy_path = dir.filePath(copy);
            QCOMPARE(read_bytes(copy_path), FILE_BYTES);
            QVERIFY(!QFileInfo(copy_path).isSymLink());
            QVERIFY(mode_and_inode(copy_path) != state_before);
            if (made) {
                QCOMPARE(mode_of(copy_path), QStringLiteral("600"));
            }
        }
        if (beside == Beside::OtherBytes || beside == Beside::SameSizeOtherBytes || beside == Beside::EveryName) {
            QCOMPARE(read_bytes(dir.filePath(kept_name(1))),
                     beside == Beside::EveryName ? other_bytes + "1" : other_bytes);
        }
        QCOMPARE(kept.error, error);
        QCOMPARE(kept.copy, copy.isEmpty() ? QString() : dir.filePath(copy));
        QCOMPARE(kept.made, made);
        QCOMPARE(kept.past_cap, original == Original::SparsePastCap);
    }

    void replace_data() {
        QTest::addColumn<QString>("target"); // "locked" is a read-only folder, "file" a file read-only to all
        QTest::addColumn<bool>("through_a_link");
        QTest::addColumn<QString>("error");
        QTest::newRow("a file read-only to all")
            << QStringLiteral("file") << false << QStringLiteral("Permission denied");
        QTest::newRow("a link to a file read-only to all")
            << QStringLiteral("file") << true << QStringLiteral("Permission denied");
        QTest::newRow("a link to a file in a read-only folder")
            << QStringLiteral("locked/file") << true << QStringLiteral("Permission denied");
    }

    // A file that may not be written is not replaced either, even where the folder would allow a new file in its
    // place: its mode is its owner's word. It stays as it was, and nothing is left beside it.
    void replace() {
        QFETCH(QString, target);
        QFETCH(bool, through_a_link);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        const QString real = dir.filePath(target);
        write_bytes(real, FILE_BYTES);
        if (target == QStringLiteral("file")) {
            QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0444), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0555), 0);
        const QString path = through_a_link ? dir.filePath(QStringLiteral("link.json")) : real;
        if (through_a_link) {
            QVERIFY(QFile::link(real, path));
        }
        const QString state_before = mode_and_inode(real);
        const QMap<QString, QByteArray> before = stovrin::test::snapshot(dir.path());

        QString reason;
        {
            // As root, a read-only folder would take a new file like any other.
            const stovrin::test::PermissionsEnforced enforced;
            QVERIFY(enforced.applied || target == QStringLiteral("file"));
            for (const auto mode : {stovrin::base::NewFileMode::Kept, stovrin::base::NewFileMode::OwnerOnly}) {
                reason = stovrin::base::replace_regular_file(path, "{}", mode);
                QCOMPARE(mode_and_inode(real), state_before);
            }
        }
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0755);
        QCOMPARE(stovrin::test::snapshot(dir.path()), before);
        QCOMPARE(reason, error);
    }

    // The replacement is a new file: another name of the old one keeps the old bytes and mode.
    void replace_leaves_another_name_as_it_was() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        const QString other_name = dir.filePath(QStringLiteral("other.json"));
        write_bytes(path, FILE_BYTES);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other_name).constData()), 0);
        QCOMPARE(stovrin::base::replace_regular_file(path, "{}", stovrin::base::NewFileMode::OwnerOnly), QString());
        QCOMPARE(read_bytes(path), QByteArray("{}"));
        QCOMPARE(mode_of(path), QStringLiteral("600"));
        QCOMPARE(read_bytes(other_name), FILE_BYTES);
        QCOMPARE(mode_of(other_name), QStringLiteral("644"));
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "test_regular_file.moc"
