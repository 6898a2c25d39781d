// The settings file and a saved output file survive a process killed in the middle of a save and a disk that
// fills up during one: afterwards the file holds either the old or the new content, whole.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

const QByteArray KEY = "sk-crash-8c1f4e2a9b7d3065";

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned file_mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

QString helper_path() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/stovrin_save_loop");
}

struct HelperRun {
    int exit_code = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Runs the helper to its end: stovrin_save_loop <kind> <path> <key> <size a> <size b> <args...>.
HelperRun run_helper(const QString& kind, const QString& path, int size_a, int size_b, const QStringList& args) {
    QProcess process;
    process.start(helper_path(),
                  QStringList{kind, path, QString::fromLatin1(KEY), QString::number(size_a), QString::number(size_b)} +
                      args);
    HelperRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString target_name(const QString& kind) {
    return kind == QLatin1String("settings") ? QStringLiteral(".stovrin_config.json") : QStringLiteral("refined.txt");
}

// The names in `dir`, hidden ones included.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// A small file system of its own, unmounted when the test ends.
struct SmallTmpfs {
    QString path;
    bool mounted = false;
    QString error;

    SmallTmpfs(const QString& at, const char* size) : path(at) {
        QDir().mkpath(path);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.constData()) == 0;
        if (!mounted) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~SmallTmpfs() {
        if (mounted) {
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    }
    Q_DISABLE_COPY_MOVE(SmallTmpfs)
};

// Fills the file system that holds `dir` until a write fails; returns whether it is full afterwards.
bool fill_up(const QString& dir) {
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray block(4096, 'f');
    for (int i = 0; i < 100000 && filler.write(block) == block.size(); ++i) {
    }
    const QByteArray byte(1, 'f');
    for (int i = 0; i < 4096 && filler.write(byte) == 1; ++i) {
    }
    filler.close();
    struct statvfs fs {};
    return ::statvfs(QFile::encodeName(dir).constData(), &fs) == 0 && fs.f_bavail == 0;
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(helper_path()), qPrintable(helper_path())); }

    void killed_mid_save_leaves_old_or_new_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size_a");
        QTest::addColumn<int>("size_b");
        // Long enough that a save takes a while, so that many kills land inside a write.
        QTest::newRow("settings file") << QStringLiteral("settings") << 48 * 1024 << 80 * 1024;
        QTest::newRow("output file") << QStringLiteral("output") << 192 * 1024 << 320 * 1024;
    }

    // Each round starts the helper, which saves the two contents in turn, and kills it with SIGKILL after a
    // random pause; the file must then be exactly one of the two. A temporary file that the kill left beside it
    // is allowed, but it must not hold the key; it is removed before the next round.
    void killed_mid_save_leaves_old_or_new_file() {
        QFETCH(QString, kind);
        QFETCH(int, size_a);
        QFETCH(int, size_b);
        constexpr int ROUNDS = 200;

        QTemporaryDir reference_dir;
        const QString reference = reference_dir.filePath(target_name(kind));
        QCOMPARE(run_helper(kind, reference, size_a, size_b, {QStringLiteral("once"), QStringLiteral("a")}).exit_code,
                 0);
        const QByteArray content_a = read_all(reference);
        QCOMPARE(run_helper(kind, reference, size_a, size_b, {QStringLiteral("once"), QStringLiteral("b")}).exit_code,
                 0);
        const QByteArray content_b = read_all(reference);
        QVERIFY(!content_a.isEmpty() && !content_b.isEmpty() && content_a != content_b);
        // The loop saves a after b; that must give a again, or the comparison below would not hold.
        QCOMPARE(run_helper(kind, reference, size_a, size_b, {QStringLiteral("once"), QStringLiteral("a")}).exit_code,
                 0);
        QCOMPARE(read_all(reference), content_a);
        QVERIFY(!content_a.contains(KEY) && !content_b.contains(KEY));

        QTemporaryDir dir;
        const QString name = target_name(kind);
        const QString target = dir.filePath(name);
        QVERIFY(QFile::copy(reference, target));
        if (kind == QLatin1String("settings")) {
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        }

        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> pause_us(0, 30000);
        int found_a = 0;
        int found_b = 0;
        int left_behind = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            QProcess process;
            process.start(helper_path(), {kind, target, QString::fromLatin1(KEY), QString::number(size_a),
                                          QString::number(size_b), QStringLiteral("loop")});
            QVERIFY2(process.waitForReadyRead(10000), "the save loop did not start");
            QCOMPARE(process.readAllStandardOutput(), QByteArray("ready\n"));
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            process.kill();
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit); // killed, not ended by itself
            QCOMPARE(process.readAllStandardError(), QByteArray());

            const QByteArray now = read_all(target);
            const QString where = QStringLiteral("round %1, seed %2, %3 bytes").arg(round).arg(seed).arg(now.size());
            QVERIFY2(now == content_a || now == content_b, qPrintable(where));
            ++(now == content_a ? found_a : found_b);
            if (kind == QLatin1String("settings")) {
                QCOMPARE(file_mode(target), 0600u);
            }
            for (const QString& entry : entries(dir.path())) {
                if (entry == name) {
                    continue;
                }
                QVERIFY2(entry.startsWith(name + u'.'), qPrintable(entry));
                QVERIFY2(!read_all(dir.filePath(entry)).contains(KEY), qPrintable(entry));
                ++left_behind;
                QVERIFY(QFile::remove(dir.filePath(entry)));
            }
        }
        qInfo("%s: %d kills (seed %u): content a %d times, content b %d times; a temporary file was left beside it "
              "%d times",
              qPrintable(kind), ROUNDS, seed, found_a, found_b, left_behind);
        // Both contents seen: the kills fell at different moments of the loop, not all before its first save.
        QVERIFY(found_a > 0 && found_b > 0);
    }

    void full_disk_keeps_previous_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<int>("size_b");

        for (const QString& kind : {QStringLiteral("settings"), QStringLiteral("output")}) {
            // The small content fits in the write buffer of the file class, so that only closing the file writes it.
            for (const int size : {2 * 1024, 256 * 1024}) {
                QTest::addRow("%s, full tmpfs, %d bytes", qPrintable(kind), size) << kind << true << size;
                QTest::addRow("%s, file size limit, %d bytes", qPrintable(kind), size) << kind << false << size;
            }
        }
    }

    // A save that runs out of space leaves the previous file whole and no temporary file behind; the output save
    // says so on standard error, the settings save says nothing.
    void full_disk_keeps_previous_file() {
        QFETCH(QString, kind);
        QFETCH(bool, tmpfs);
        QFETCH(int, size_b);
        constexpr int SIZE_A = 1000;

        QTemporaryDir dir;
        std::optional<SmallTmpfs> small;
        QString folder = dir.path();
        if (tmpfs) {
            small.emplace(dir.filePath(QStringLiteral("mnt")), "64k");
            if (!small->mounted) {
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + small->error));
            }
            folder = small->path;
        }
        const QString target = folder + u'/' + target_name(kind);
        QCOMPARE(run_helper(kind, target, SIZE_A, size_b, {QStringLiteral("once"), QStringLiteral("a")}).exit_code, 0);
        const QByteArray previous = read_all(target);
        QVERIFY(!previous.isEmpty());
        const unsigned mode = file_mode(target);

        HelperRun run;
        if (tmpfs) {
            QVERIFY(fill_up(folder));
            run = run_helper(kind, target, SIZE_A, size_b, {QStringLiteral("once"), QStringLiteral("b")});
        } else {
            run = run_helper(kind, target, SIZE_A, size_b,
                             {QStringLiteral("limited"), QString::number(SIZE_A / 2), QStringLiteral("b")});
        }
        QVERIFY(!run.crashed);
        QCOMPARE(read_all(target), previous);
        QCOMPARE(file_mode(target), mode);
        QStringList expected{target_name(kind)};
        if (tmpfs) {
            expected << QStringLiteral("filler");
            expected.sort();
        }
        QCOMPARE(entries(folder), expected);
        QCOMPARE(run.out, QByteArray());
        if (kind == QLatin1String("output")) {
            QCOMPARE(run.exit_code, 3);
            QVERIFY2(run.err.startsWith("Cannot save ") && run.err.count('\n') == 1, run.err.constData());
        } else {
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(run.err, QByteArray());
        }
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
