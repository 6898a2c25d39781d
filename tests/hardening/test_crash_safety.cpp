// The settings file and a saved output file survive a process killed in the middle of a save and a disk that
// fills up during one: afterwards the file holds either the old or the new content, whole.
#include "support/small_tmpfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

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

// The next line of the helper's standard output, waiting for it; empty when none came.
QByteArray next_line(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            return {};
        }
    }
    return process.readLine();
}

// The line by which the save loop reports that save `number` has returned.
QByteArray saved_line(long number) {
    return "saved " + QByteArray::number(static_cast<qlonglong>(number)) + '\n';
}

// The middle of the durations measured so far.
qint64 median(std::vector<qint64> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The content of each save of the loop, made when first asked for: saves 0, 1, 2 and so on, one after the other
// into a file of their own, each by a helper that saves once, as a loop that starts over a file holding save 0
// makes them.
class SaveContents {
public:
    SaveContents(QString kind, int size_a, int size_b)
        : _kind(std::move(kind)), _size_a(size_a), _size_b(size_b), _path(_dir.filePath(target_name(_kind))) {}

    // Makes the saves up to `number`; each must succeed, differ from the one before it and leave out the key.
    void make_up_to(long number) {
        while (static_cast<long>(_made.size()) <= number) {
            const long next = static_cast<long>(_made.size());
            const HelperRun run =
                run_helper(_kind, _path, _size_a, _size_b, {QStringLiteral("once"), QString::number(next)});
            QVERIFY2(run.exit_code == 0,
                     qPrintable(QStringLiteral("save %1: %2").arg(next).arg(QString::fromLocal8Bit(run.err))));
            const QByteArray content = read_all(_path);
            QVERIFY2(!content.isEmpty(), qPrintable(QStringLiteral("save %1 is empty").arg(next)));
            QVERIFY2(_made.empty() || content != _made.back(),
                     qPrintable(QStringLiteral("save %1 is the same as the one before").arg(next)));
            QVERIFY2(!content.contains(KEY), qPrintable(QStringLiteral("save %1 holds the key").arg(next)));
            _made.push_back(content);
        }
    }

    // The content of a save that make_up_to() has made.
    const QByteArray& at(long number) const { return _made.at(static_cast<std::size_t>(number)); }

private:
    QString _kind;
    int _size_a;
    int _size_b;
    QTemporaryDir _dir;
    QString _path;
    std::vector<QByteArray> _made;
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

    // Each round puts save 0 in the file, starts the helper, which saves 1, 2, 3 and so on and reports each save
    // as it returns, and kills it with SIGKILL after a random number of reported saves (none to a few) and a
    // random pause of up to about one save. The file must then be exactly the last save reported, or the one after
    // it (killed between renaming its file and reporting it); a settings file that a save replaced is its owner's
    // alone, though the file it replaced was readable by others. A temporary file that the kill left beside it is
    // allowed, but it must not hold the key; it is removed before the next round. Over the run, some kills must
    // have come before the first save returned and some after.
    void killed_mid_save_leaves_old_or_new_file() {
        QFETCH(QString, kind);
        QFETCH(int, size_a);
        QFETCH(int, size_b);
        constexpr int ROUNDS = 200;
        constexpr int MOST_SAVES_BEFORE_KILL = 3;
        const bool settings = kind == QLatin1String("settings");
        const QFile::Permissions older_mode =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

        SaveContents contents(kind, size_a, size_b);
        contents.make_up_to(1);
        if (QTest::currentTestFailed()) {
            return;
        }

        QTemporaryDir dir;
        const QString name = target_name(kind);
        const QString target = dir.filePath(name);

        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> saves_before_kill(0, MOST_SAVES_BEFORE_KILL);
        // How long one save takes, as the reports come in: what the pause before a kill is drawn against.
        std::vector<qint64> save_ns;
        int before_first = 0;
        int after_some = 0;
        int held_reported = 0;
        int held_next = 0;
        int found_a = 0;
        int found_b = 0;
        int left_behind = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            {
                QFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(file.write(contents.at(0)), contents.at(0).size());
            }
            if (settings) {
                QVERIFY(QFile::setPermissions(target, older_mode));
            }

            // Until a save has been timed, the round waits for the most saves and kills at once.
            const int wait_for = save_ns.empty() ? MOST_SAVES_BEFORE_KILL : saves_before_kill(random);
            const qint64 pause =
                save_ns.empty() ? 0 : std::uniform_int_distribution<qint64>(0, median(save_ns))(random);

            QProcess process;
            process.start(helper_path(), {kind, target, QString::fromLatin1(KEY), QString::number(size_a),
                                          QString::number(size_b), QStringLiteral("loop")});
            QCOMPARE(next_line(process), QByteArray("ready\n"));
            QElapsedTimer since_report;
            since_report.start();
            long reported = 0;
            while (reported < wait_for) {
                QCOMPARE(next_line(process), saved_line(reported + 1));
                save_ns.push_back(since_report.nsecsElapsed());
                since_report.restart();
                ++reported;
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds(pause));
            process.kill();
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit); // killed, not ended by itself
            QCOMPARE(process.readAllStandardError(), QByteArray());
            // The reports that came in after the last one read, up to the kill.
            for (QByteArray rest = process.readAllStandardOutput(); !rest.isEmpty(); ++reported) {
                const QByteArray line = saved_line(reported + 1);
                QVERIFY2(rest.startsWith(line), rest.left(80).constData());
                rest.remove(0, line.size());
            }

            contents.make_up_to(reported + 1);
            if (QTest::currentTestFailed()) {
                return;
            }
            const QByteArray now = read_all(target);
            const QString where = QStringLiteral("round %1, seed %2, killed after save %3 returned, %4 bytes")
                                      .arg(round)
                                      .arg(seed)
                                      .arg(reported)
                                      .arg(now.size());
            const bool is_reported = now == contents.at(reported);
            QVERIFY2(is_reported || now == contents.at(reported + 1), qPrintable(where));
            const long held = is_reported ? reported : reported + 1;
            ++(is_reported ? held_reported : held_next);
            ++(held % 2 == 0 ? found_a : found_b);
            ++(reported == 0 ? before_first : after_some);
            if (settings) {
                const unsigned mode = file_mode(target);
                // Save 0 is the file that the loop found; the loop may have left it as it was.
                QVERIFY2(mode == 0600u || (held == 0 && mode == 0644u),
                         qPrintable(where + QStringLiteral(", mode %1").arg(mode, 0, 8)));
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
        qInfo("%s: %d kills (seed %u), a save taking %.1f ms: %d before the first save returned, %d after; the "
              "file held the last save reported %d times, the one after it %d times, content a %d times, content b "
              "%d times; a temporary file was left beside it %d times",
              qPrintable(kind), ROUNDS, seed, static_cast<double>(median(save_ns)) / 1e6, before_first, after_some,
              held_reported, held_next, found_a, found_b, left_behind);
        // Kills fell both inside the first save and after saves had returned, and both contents were seen.
        QVERIFY(before_first > 0 && after_some > 0);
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
    // says so and why on standard error, the settings save says nothing.
    void full_disk_keeps_previous_file() {
        QFETCH(QString, kind);
        QFETCH(bool, tmpfs);
        QFETCH(int, size_b);
        constexpr int SIZE_A = 1000;

        QTemporaryDir dir;
        std::optional<stovrin::test::SmallTmpfs> small;
        QString folder = dir.path();
        if (tmpfs) {
            small.emplace(dir.filePath(QStringLiteral("mnt")), "64k");
            if (!small->mounted) {
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + small->error));
            }
            folder = small->path;
        }
        const QString target = folder + u'/' + target_name(kind);
        QCOMPARE(run_helper(kind, target, SIZE_A, size_b, {QStringLiteral("once"), QStringLiteral("0")}).exit_code, 0);
        const QByteArray previous = read_all(target);
        QVERIFY(!previous.isEmpty());
        const unsigned mode = file_mode(target);

        HelperRun run;
        if (tmpfs) {
            QVERIFY(fill_up(folder));
            run = run_helper(kind, target, SIZE_A, size_b, {QStringLiteral("once"), QStringLiteral("1")});
        } else {
            run = run_helper(kind, target, SIZE_A, size_b,
                             {QStringLiteral("limited"), QString::number(SIZE_A / 2), QStringLiteral("1")});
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
            // The system's reason, also where the write stopped part-way.
            const QByteArray reason = tmpfs ? ": No space left on device\n" : ": File too large\n";
            QVERIFY2(run.err.endsWith(reason), run.err.constData());
        } else {
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(run.err, QByteArray());
        }
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
