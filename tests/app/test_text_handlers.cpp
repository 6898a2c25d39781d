// The Load, Save and Copy buttons and the live word count, as the window runs them.
#include "support/captured_output.h"
#include "support/fifo_rescue.h"
#include "support/permissions_enforced.h"
#include "support/save_obstacles.h"
#include "support/small_tmpfs.h"
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace stovrin;
using stovrin::test::FileSizeLimit;
using stovrin::test::snapshot;
using stovrin::test::WindowFixture;
using stovrin::widgets::ProseEdit;
using stovrin::widgets::Theme;

namespace {

// How failed_or_cancelled_load prepares the path it gives to Load. Cancelled and Bytes write the
// same kind of file and differ in the dialog's answer: Cancelled returns no name, so even readable
// text has to stay unloaded. The bytes column serves Cancelled, Bytes and Unreadable; the size
// column serves Sparse.
enum class Source { Cancelled, Bytes, Missing, Unreadable, Folder, Fifo, DevZero, Sparse };
// What stands in the way of a save: a disk that fills up, the file size limit (which stops a write part-way as a
// full disk does), a folder that may not be written, a folder removed while the dialog was open, a regular file
// where the folder should be, a folder where the file should be.
enum class Obstacle { FullDisk, FileSizeLimit, ReadOnlyFolder, RemovedFolder, BelowAFile, FolderAtTarget };

// QVERIFY returns from the function it stands in, so a failed open is recorded as a test failure
// but the calling test goes on. The bytes reach the file untranslated, since the Text flag is not
// set, and the QFile flushes and closes when it leaves scope. An existing file is truncated.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, just as an empty file does, so a comparison with an
// empty array holds for both.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files that the drop cases name, in a window's own folder; "gone.txt" is named but never made.
void make_drop_files(const QTemporaryDir& dir) {
    // The CRLF line ends let the drop cases show that loading turns them into LF: the pane is
    // expected to hold "Dropped text\nhere\n".
    write_file(dir.filePath(QStringLiteral("a.txt")), "Dropped text\r\nhere\r\n");
    write_file(dir.filePath(QStringLiteral("b.txt")), "Second file");
    // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and here
    // the file ends right after it, so the decoding has to fail.
    write_file(dir.filePath(QStringLiteral("bad.txt")), "caf\xe9");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
}

// What a load or a drop left, with the window's folder written as <dir> so that two windows compare.
QStringList outcome(StovrinApp& app, const QTemporaryDir& dir, const QString& captured) {
    // Takes the path of the captured standard error file, not its text. The file is read at the
    // time of the call, so a caller that captures twice into one folder has to call this before
    // the second capture.
    QString errors = QString::fromLocal8Bit(read_file(captured));
    // Messages may hold the folder in native form, in Qt's form or in both, so both spellings are
    // replaced. Where the two are the same, the second replacement finds nothing to do.
    errors.replace(QDir::toNativeSeparators(dir.path()), QStringLiteral("<dir>"));
    errors.replace(dir.path(), QStringLiteral("<dir>"));
    return {QStringLiteral("input: ") + app.input_text->text(),
            QStringLiteral("word count: ") + app.word_count_label->text(),
            QStringLiteral("status: ") + app.status_var,
            QStringLiteral("colour: ") + app.status_color,
            QStringLiteral("output: ") + app.output_text->text(),
            QStringLiteral("standard error: ") + errors};
}

// A window with text in its panes and a status line of its own, to see what a load or drop changes.
StovrinApp& build_for_drops(WindowFixture& f) {
    // The status is set last, after the panes and the count, so that "earlier" in the warning
    // colour is what a drop or load starts from. A successful load shows SUCCESS and a failed one
    // ERROR, so a WARNING left behind means that the status was not touched.
    StovrinApp& app = f.build();
    make_drop_files(f.dir);
    app.input_text->set_text(QStringLiteral("before it"));
    app.output_text->set_text(QStringLiteral("kept"));
    app._update_word_count();
    app._set_status(QStringLiteral("earlier"), Theme::WARNING);
    return app;
}

// Drags `data` onto the middle of the pane, as far as the pane takes it, and drops it at its top left; returns
// whether the pane took the drag, and the action it took. The user holds Shift, with which Qt proposes a move.
std::pair<bool, Qt::DropAction> drag_and_drop(ProseEdit* pane, QMimeData* data) {
    // A scroll area receives its drag events through its viewport, so the events are sent there
    // and not to the pane itself.
    QWidget* viewport = pane->viewport();
    // Both actions are on offer and Shift makes a move the proposed one. A result of CopyAction
    // therefore shows that the pane chose the copy itself, while MoveAction shows that the
    // proposal was left as it was.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(viewport->rect().center(), offered, data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &enter);
    // A target that refuses the enter event gets no drop in a real drag, so the sequence stops
    // here, and it stops again if the move is refused. The caller then sees false and
    // IgnoreAction.
    if (!enter.isAccepted()) {
        return {false, Qt::IgnoreAction};
    }
    QDragMoveEvent move(QPoint(0, 0), offered, data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &move);
    if (!move.isAccepted()) {
        return {false, Qt::IgnoreAction};
    }
    // Text dropped at the top left goes in before the first character, so "dropped words" on
    // "before it" gives "dropped wordsbefore it".
    QDropEvent drop(QPointF(0, 0), offered, data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &drop);
    // sendEvent returns after the pane has handled the event, so the acceptance and the action
    // read here are the pane's final answer.
    return {drop.isAccepted(), drop.dropAction()};
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot whose name ends in _data
// supplies the rows that its partner reads with QFETCH. The tests build their own WindowFixture,
// so panes, status and folder start fresh for each row; the clipboard is shared by the whole
// process, so the tests that use it set or clear it themselves.
class TestTextHandlers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void word_count_follows_typing_and_every_other_change() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        // The keys go to a window that is really on screen, with the focus in the input pane, as
        // when a user types. If the window is not exposed in time, the test ends here.
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        app.input_text->setFocus();
        // The no-break space has to separate words as a plain space does: "one", "two" and "three"
        // make 3, where a count that splits at plain spaces alone would give 2.
        QTest::keyClicks(app.input_text, QStringLiteral("one two\u00a0three"));
        QCOMPARE(app.word_count_var, QStringLiteral("3 words"));
        QCOMPARE(app.word_count_label->text(), QStringLiteral("3 words"));
        // A change that comes without a key release shows at once, and the next key release keeps it.
        app.input_text->set_text(QStringLiteral("a"));
        // The label has no singular form, so one word reads "1 words".
        QCOMPARE(app.word_count_var, QStringLiteral("1 words"));
        QCOMPARE(app.word_count_label->text(), QStringLiteral("1 words"));
        // Releasing Shift changes no text, so the count has to come out the same after it.
        QTest::keyRelease(app.input_text, Qt::Key_Shift);
        QCOMPARE(app.word_count_var, QStringLiteral("1 words"));
        app._update_word_count();
        QCOMPARE(app.word_count_label->text(), QStringLiteral("1 words"));
    }

    void load_replaces_the_input_and_counts() {
        WindowFixture f;
        StovrinApp& app = f.build();
        const QString path = f.dir.filePath(QStringLiteral("chapter.md"));
        write_file(path, "# Title\r\nSome words here.\r\n");
        app.input_text->set_text(QStringLiteral("old"));
        app.output_text->set_text(QStringLiteral("kept"));
        // The fixture's open dialog answers with this name, so it has to be set before the button
        // is pressed.
        f.next_open_name = path;
        app.load_btn->press();
        QCOMPARE(app.input_text->text(), QStringLiteral("# Title\nSome words here.\n"));
        // The lone "#" counts as a word: "#", "Title", "Some", "words" and "here." make 5.
        QCOMPARE(app.word_count_var, QStringLiteral("5 words"));
        QCOMPARE(app.status_var, QStringLiteral("\U0001F4C2  Loaded chapter.md"));
        QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
        // Loading fills the input pane and leaves an earlier result in the output pane alone.
        QCOMPARE(app.output_text->text(), QStringLiteral("kept"));
    }

    void failed_or_cancelled_load_data() {
        QTest::addColumn<Source>("source");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason"); // empty: nothing on standard error, the status line as it was
        const QString not_regular = QStringLiteral("not a regular file");
        const QString too_large = QStringLiteral("larger than 64 MiB");
        // The bytes are valid text, so nothing but the cancel can keep them out of the pane.
        QTest::newRow("cancelled") << Source::Cancelled << QByteArray("text") << qint64(0) << QString();
        QTest::newRow("latin-1 bytes") << Source::Bytes << QByteArray("caf\xe9 cr\xe8me") << qint64(0)
                                       << QStringLiteral("not valid UTF-8 text");
        QTest::newRow("a missing file") << Source::Missing << QByteArray() << qint64(0)
                                        << QStringLiteral("No such file or directory");
        QTest::newRow("a file that may not be read")
            << Source::Unreadable << QByteArray("secret") << qint64(0) << QStringLiteral("Permission denied");
        QTest::newRow("a folder") << Source::Folder << QByteArray() << qint64(0) << not_regular;
        QTest::newRow("a named pipe without a writer") << Source::Fifo << QByteArray() << qint64(0) << not_regular;
        QTest::newRow("/dev/zero") << Source::DevZero << QByteArray() << qint64(0) << not_regular;
        // The value streamed into a row has to have the type of its column, so the product starts
        // from a qint64. It comes to 104857600 bytes, well past the limit; the next row has
        // 67108865, the smallest size that is too large.
        QTest::newRow("100 MiB") << Source::Sparse << QByteArray() << qint64(100) * 1024 * 1024 << too_large;
        QTest::newRow("64 MiB and one byte")
            << Source::Sparse << QByteArray() << qint64(64) * 1024 * 1024 + 1 << too_large;
    }

    // The pane and its word count stay as they were. A failure says so in the status line, in the error colour,
    // with the file's name and the reason, and on one line of standard error; a cancel says nothing.
    void failed_or_cancelled_load() {
        QFETCH(Source, source);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        WindowFixture f;
        StovrinApp& app = f.build();
        QString path = f.dir.filePath(QStringLiteral("input.txt"));
        // Stays empty except in the named pipe case. It is declared outside the switch because it
        // has to live through the load and be asked afterwards whether the load got stuck.
        std::optional<test::FifoRescue> rescue;
        switch (source) {
        case Source::Cancelled:
        case Source::Bytes:
            write_file(path, bytes);
            break;
        case Source::Missing:
            break;
        case Source::Unreadable:
            write_file(path, bytes);
            // The file is written first and then loses all its permission bits; in the other order
            // the write itself would be refused.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            break;
        case Source::Folder:
            QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("folder.txt")));
            path = f.dir.filePath(QStringLiteral("folder.txt"));
            break;
        case Source::Fifo:
            // Opening a pipe for reading normally blocks until a writer appears. The load
            // therefore has to recognise the pipe and refuse it without waiting.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            rescue.emplace(path);
            break;
        case Source::DevZero:
            path = QStringLiteral("/dev/zero");
            // QSKIP ends this row alone; the remaining rows still run.
            if (!QFileInfo::exists(path)) {
                QSKIP("no /dev/zero");
            }
            break;
        case Source::Sparse: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing a file by resize sets its length without writing data, so a file of 100 MiB
            // takes little time and, where the file system supports holes, little space.
            QVERIFY(file.resize(size));
            break;
        }
        }
        // A known state before the load: two words in the pane and a status in the warning colour.
        // A cancel has to leave this as it is, and a failure may change the status but not the
        // pane or the count.
        app.input_text->set_text(QStringLiteral("before it"));
        app._update_word_count();
        app._set_status(QStringLiteral("earlier"), Theme::WARNING);
        // An empty name is how the fixture's dialog reports a cancel.
        f.next_open_name = source == Source::Cancelled ? QString() : path;
        QTemporaryDir captured;
        {
            // The superuser can read a file that has no permission bits, so "Permission denied"
            // can be expected only while permissions are enforced. The block ends both helpers
            // before the captured file is read and the results are compared.
            const test::PermissionsEnforced enforced;
            QVERIFY(enforced.applied);
            const test::CapturedOutput output(captured.path());
            app.load_file();
        }
        // Checked outside the capture block and before the other results: finish() has to return
        // false, which means that the load came back without help from a writer.
        if (rescue) {
            QVERIFY2(!rescue->finish(), "the load waited for a writer");
        }
        QCOMPARE(f.dialogs_opened, 1);
        QCOMPARE(app.input_text->text(), QStringLiteral("before it"));
        QCOMPARE(app.word_count_var, QStringLiteral("2 words"));
        QCOMPARE(app.word_count_label->text(), QStringLiteral("2 words"));
        // For an unreadable file this gives "Cannot load input.txt" and, after the dash,
        // "Permission denied". The name and the reason go into one arg call, which fills both
        // places in a single pass, so a percent sign in the name could not be taken for a place
        // marker.
        const QString status =
            reason.isEmpty()
                ? QStringLiteral("earlier")
                : QStringLiteral("\u274C  Cannot load %1 \u2014 %2").arg(QFileInfo(path).fileName(), reason);
        QCOMPARE(app.status_var, status);
        QCOMPARE(app.status_color, Theme::name(reason.isEmpty() ? Theme::WARNING : Theme::ERROR));
        QCOMPARE(app.status_label->accessibleDescription(), status);
        // The path appears twice, first as the dialog returned it and then in native form inside
        // the message. For a cancel the expected text is empty, so any output at all fails the
        // test.
        const QString expected = reason.isEmpty() ? QString()
                                                  : QStringLiteral("stovrin: could not load %1: Cannot load %2: %3\n")
                                                        .arg(path, QDir::toNativeSeparators(path), reason);
        QCOMPARE(QString::fromLocal8Bit(read_file(captured.filePath(QStringLiteral("stderr")))), expected);
    }

    // After a failed load, the next one that works says so.
    void load_after_a_failed_one_says_loaded() {
        WindowFixture f;
        StovrinApp& app = f.build();
        write_file(f.dir.filePath(QStringLiteral("a.txt")), "First text");
        write_file(f.dir.filePath(QStringLiteral("c.txt")), "Third text");
        // b.txt is not created, so the three loads go success, failure, success in one window.
        const QStringList loads{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
        QStringList statuses;
        QTemporaryDir captured;
        {
            const test::CapturedOutput output(captured.path());
            for (const QString& name : loads) {
                f.next_open_name = f.dir.filePath(name);
                app.load_btn->press();
                // Status and colour are recorded together after each load, so that one comparison
                // also catches a right message in the wrong colour.
                statuses << app.status_var + QStringLiteral(" | ") + app.status_color;
            }
        }
        QCOMPARE(statuses,
                 (QStringList{QStringLiteral("\U0001F4C2  Loaded a.txt | ") + Theme::name(Theme::SUCCESS),
                              QStringLiteral("\u274C  Cannot load b.txt \u2014 No such file or directory | ") +
                                  Theme::name(Theme::ERROR),
                              QStringLiteral("\U0001F4C2  Loaded c.txt | ") + Theme::name(Theme::SUCCESS)}));
        QCOMPARE(app.input_text->text(), QStringLiteral("Third text"));
    }

    // Load and Save start in the folder of the last file loaded or saved in this run, else the home folder; Save
    // suggests a name made from the loaded file's, else none. Each step is "load:", "save:" or "cancel:" (a dialog
    // answered with no file) and a path in the window's folder; a file to load is made unless its name says
    // "missing", and a save into a folder that is not there fails.
    void dialogs_start_where_the_writer_works_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("open_start"); // folder, in the window's folder, or "~"
        QTest::addColumn<QString>("save_start"); // the same, then "|" and the suggested name

        // The open dialog starts at home, and the save dialog also starts there with nothing after
        // the bar, which means no suggested name.
        QTest::newRow("nothing loaded or saved") << QStringList() << QStringLiteral("~") << QStringLiteral("~|");
        QTest::newRow("a loaded chapter") << QStringList{QStringLiteral("load:drafts/chapter-3.txt")}
                                          << QStringLiteral("drafts") << QStringLiteral("drafts|chapter-3-refined.txt");
        // Folder and name come from different steps: the folder follows the latest file, here the
        // saved one, while the suggested name still follows the loaded chapter.
        QTest::newRow("saved elsewhere after the load")
            << QStringList{QStringLiteral("load:drafts/chapter-3.txt"), QStringLiteral("save:out/final.txt")}
            << QStringLiteral("out") << QStringLiteral("out|chapter-3-refined.txt");
        QTest::newRow("saved with nothing loaded")
            << QStringList{QStringLiteral("save:out/final.txt")} << QStringLiteral("out") << QStringLiteral("out|");
        QTest::newRow("a second load names the save")
            << QStringList{QStringLiteral("load:drafts/chapter-3.txt"), QStringLiteral("load:notes/plan.md")}
            << QStringLiteral("notes") << QStringLiteral("notes|plan-refined.md");
        // The last dot alone marks the suffix, so "v1.2 draft.txt" keeps "v1.2 draft" whole and
        // "-refined" goes in before ".txt".
        QTest::newRow("a name with dots")
            << QStringList{QStringLiteral("load:drafts/v1.2 draft.txt")} << QStringLiteral("drafts")
            << QStringLiteral("drafts|v1.2 draft-refined.txt");
        // A loaded name without a suffix gets ".txt" in the suggestion; the row with plan.md shows
        // that an existing suffix is kept.
        QTest::newRow("a name without a suffix")
            << QStringList{QStringLiteral("load:drafts/outline")} << QStringLiteral("drafts")
            << QStringLiteral("drafts|outline-refined.txt");
        QTest::newRow("a failed load changes nothing")
            << QStringList{QStringLiteral("load:drafts/chapter-3.txt"), QStringLiteral("load:notes/missing.txt")}
            << QStringLiteral("drafts") << QStringLiteral("drafts|chapter-3-refined.txt");
        QTest::newRow("a failed save changes nothing")
            << QStringList{QStringLiteral("load:drafts/chapter-3.txt"), QStringLiteral("save:gone/final.txt")}
            << QStringLiteral("drafts") << QStringLiteral("drafts|chapter-3-refined.txt");
        QTest::newRow("cancelled dialogs change nothing")
            << QStringList{QStringLiteral("load:drafts/chapter-3.txt"), QStringLiteral("cancel:load"),
                           QStringLiteral("cancel:save")}
            << QStringLiteral("drafts") << QStringLiteral("drafts|chapter-3-refined.txt");
    }

    void dialogs_start_where_the_writer_works() {
        QFETCH(QStringList, steps);
        QFETCH(QString, open_start);
        QFETCH(QString, save_start);
        WindowFixture f;
        StovrinApp& app = f.build();
        // Save opens no dialog while the output is blank, so without this text the save steps and
        // the final check would have nothing to record.
        app.output_text->set_text(QStringLiteral("Refined."));
        // No folder named "gone" is made here, which is what makes the step "save:gone/final.txt"
        // fail.
        for (const QString& folder : {QStringLiteral("drafts"), QStringLiteral("notes"), QStringLiteral("out")}) {
            QVERIFY(QDir(f.dir.path()).mkdir(folder));
        }
        for (const QString& step : steps) {
            // The first section ends at the first colon and the second takes the rest:
            // "load:drafts/chapter-3.txt" gives "load" and "drafts/chapter-3.txt". For a cancel
            // step the second part is "load" or "save" and tells which dialog to open.
            const QString action = step.section(u':', 0, 0);
            const QString path = f.dir.filePath(step.section(u':', 1));
            if (action == QStringLiteral("load")) {
                if (!path.contains(QStringLiteral("missing"))) {
                    write_file(path, "Words.");
                }
                f.next_open_name = path;
                app.load_file();
            } else if (action == QStringLiteral("save")) {
                f.next_save_name = path;
                app.save_output();
            } else {
                // An empty name makes the dialog return no file, so names set by earlier steps are
                // cleared before the dialog opens.
                f.next_open_name.clear();
                f.next_save_name.clear();
                step.endsWith(QStringLiteral("load")) ? app.load_file() : app.save_output();
            }
        }
        // Turns a row's short form into a full path: "~|" becomes the home folder followed by "|",
        // and "drafts|chapter-3-refined.txt" becomes that same text below the window's folder.
        const auto shown = [&](const QString& expected) {
            return expected.startsWith(u'~') ? QDir::homePath() + expected.mid(1) : f.dir.filePath(expected);
        };
        // The steps have opened dialogs too, so their starts are dropped and the lists hold just
        // the two dialogs opened below. The names are cleared so that both are cancelled; a load
        // that went through would move the folder before the save dialog is looked at.
        f.open_starts.clear();
        f.save_starts.clear();
        f.next_open_name.clear();
        f.next_save_name.clear();
        app.load_file();
        app.save_output();
        // A start is recorded as folder, bar and suggested name. The open dialog suggests no name,
        // so the bar is added to the expected folder here, while the save column already contains
        // it.
        QCOMPARE(f.open_starts, QStringList{shown(open_start) + QStringLiteral("|")});
        QCOMPARE(f.save_starts, QStringList{shown(save_start)});
    }

    void save_writes_the_stripped_output() {
        WindowFixture f;
        StovrinApp& app = f.build();
        const QString path = f.dir.filePath(QStringLiteral("refined.txt"));
        // White space at both ends has to go, including the two spaces before "First", while the
        // line break inside stays. The file also gets no line end of its own, and the accented
        // letter is written as the UTF-8 bytes C3 A9.
        app.output_text->set_text(QStringLiteral("\n  First line.\nSecond \u00e9 line.\n\n"));
        f.next_save_name = path;
        app.save_btn->press();
        QCOMPARE(read_file(path), QByteArray("First line.\nSecond \xc3\xa9 line."));
        QCOMPARE(app.status_var, QStringLiteral("\U0001F4BE  Saved to refined.txt"));
        QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
    }

    void save_that_cannot_happen_changes_nothing_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("status");
        const QString earlier = QStringLiteral("earlier");
        // Output made of white space alone counts as nothing to save, and the save stops before it
        // opens a dialog, hence 0. A cancel happens in the dialog, hence 1 in the next row.
        QTest::newRow("nothing to save") << QStringLiteral(" \n\t") << QStringLiteral("out.txt") << 0
                                         << QStringLiteral("Nothing to save yet");
        QTest::newRow("cancelled") << QStringLiteral("text") << QString() << 1 << earlier;
    }

    void save_that_cannot_happen_changes_nothing() {
        QFETCH(QString, output);
        QFETCH(QString, target);
        QFETCH(int, dialogs);
        QFETCH(QString, status);
        WindowFixture f;
        StovrinApp& app = f.build();
        const QString existing = f.dir.filePath(QStringLiteral("existing.txt"));
        // A file that the save has no business with; its content is compared afterwards.
        write_file(existing, "old content");
        app.output_text->set_text(output);
        app._set_status(QStringLiteral("earlier"));
        // An empty target has to stay empty, because joined to the folder it would become a path
        // and no longer mean a cancel.
        f.next_save_name = target.isEmpty() ? QString() : f.dir.filePath(target);
        app.save_output();
        QCOMPARE(f.dialogs_opened, dialogs);
        QCOMPARE(app.status_var, status);
        QCOMPARE(read_file(existing), QByteArray("old content"));
        QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("out.txt"))));
    }

    void failed_save_says_why_data() {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::addColumn<QString>("reason");
        // The reasons are compared word for word. Up to the last row they are the system's own
        // error texts, so they are the ones of an English locale.
        QTest::newRow("a full disk") << Obstacle::FullDisk << QStringLiteral("No space left on device");
        QTest::newRow("the file size limit reached part-way")
            << Obstacle::FileSizeLimit << QStringLiteral("File too large");
        QTest::newRow("a read-only folder") << Obstacle::ReadOnlyFolder << QStringLiteral("Permission denied");
        QTest::newRow("a folder removed while the dialog was open")
            << Obstacle::RemovedFolder << QStringLiteral("No such file or directory");
        QTest::newRow("below a regular file") << Obstacle::BelowAFile << QStringLiteral("Not a directory");
        // This wording differs from the system's text for the same trouble, "Is a directory".
        QTest::newRow("a folder at the target")
            << Obstacle::FolderAtTarget << QStringLiteral("Filename refers to a directory");
    }

    // After a save of a.txt, a save of b.txt that fails says so in the status line, in the error colour, with the
    // file's name and the system's reason, and on one line of standard error; it changes no file and leaves none
    // behind. The next save that works says so again.
    void failed_save_says_why() {
        QFETCH(Obstacle, obstacle);
        QFETCH(QString, reason);
        WindowFixture f;
        StovrinApp& app = f.build();
        app.output_text->set_text(QStringLiteral("Refined words."));
        // The first save has to work: it shows that the later failure replaces a success message,
        // and it leaves a.txt as a file that must survive. The case below a regular file uses it
        // as the folder.
        f.next_save_name = f.dir.filePath(QStringLiteral("a.txt"));
        app.save_btn->press();
        QCOMPARE(app.status_var, QStringLiteral("\U0001F4BE  Saved to a.txt"));

        // The file size limit and the folder at the target keep this folder; the other cases point
        // it elsewhere. The disk is declared outside the switch so that it lasts through the save
        // and the comparisons after it.
        QString folder = f.dir.path();
        std::optional<test::SmallTmpfs> disk;
        switch (obstacle) {
        case Obstacle::FullDisk:
            disk.emplace(f.dir.filePath(QStringLiteral("disk")), "64k");
            if (!disk->mounted) {
                QSKIP(qPrintable(QStringLiteral("cannot mount a small file system here: ") + disk->error));
            }
            folder = disk->path;
            break;
        case Obstacle::FileSizeLimit:
            break;
        case Obstacle::ReadOnlyFolder:
            folder = f.dir.filePath(QStringLiteral("locked"));
            QVERIFY(QDir().mkdir(folder));
            // Reading and entering stay allowed, so the snapshots can still list the folder;
            // without the write bit no entry can be created in it.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
            break;
        case Obstacle::RemovedFolder:
            folder = f.dir.filePath(QStringLiteral("gone"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QDir().rmdir(folder));
            break;
        case Obstacle::BelowAFile:
            // The target becomes a.txt/b.txt, a path that leads through a regular file.
            folder = f.dir.filePath(QStringLiteral("a.txt"));
            break;
        case Obstacle::FolderAtTarget:
            QVERIFY(QDir(folder).mkdir(QStringLiteral("b.txt")));
            break;
        }
        // Longer than the small disk and the file size limit, so that the write stops part-way.
        const QString longer = QStringLiteral("Refined words, more of them. ").repeated(8 * 1024);
        // The phrase has 29 ASCII characters, so 8192 copies make 237568 bytes, against 65536 on
        // the small disk and 4096 under the size limit. A write can start in both cases but cannot
        // finish.
        app.output_text->set_text(longer);
        // Taken once the obstacle is in place and before the save, so the later comparison shows
        // what the failed save did and not the preparations.
        const QMap<QString, QByteArray> before = snapshot(f.dir.path());
        const QString target = folder + QStringLiteral("/b.txt");
        f.next_save_name = target;
        QTemporaryDir captured;
        {
            const test::CapturedOutput output(captured.path());
            const test::PermissionsEnforced enforced;
            QVERIFY(enforced.applied);
            // A file size limit holds for every file the process writes, so it is applied last and
            // ends with the block, before c.txt is saved at full length below. The short error
            // line captured meanwhile fits well within 4096 bytes.
            std::optional<FileSizeLimit> limit;
            if (obstacle == Obstacle::FileSizeLimit) {
                limit.emplace(4096);
                QVERIFY(limit->applied);
            }
            app.save_btn->press();
        }
        const QString status = QStringLiteral("\u274C  Cannot save b.txt \u2014 ") + reason;
        QCOMPARE(app.status_var, status);
        QCOMPARE(app.status_color, Theme::name(Theme::ERROR));
        QCOMPARE(app.status_label->accessibleDescription(), status);
        QCOMPARE(QString::fromLocal8Bit(read_file(captured.filePath(QStringLiteral("stderr")))),
                 QStringLiteral("stovrin: could not save %1: Cannot save %2: %3\n")
                     .arg(target, QDir::toNativeSeparators(target), reason));
        // Compares the whole folder and not just the target, so a partly written b.txt or a
        // temporary file left behind fails the test as well.
        QCOMPARE(snapshot(f.dir.path()), before);
        QCOMPARE(read_file(f.dir.filePath(QStringLiteral("a.txt"))), QByteArray("Refined words."));
        // The text stays in the pane after a failure, so the writer can save it somewhere else,
        // which is what happens next.
        QCOMPARE(app.output_text->text(), longer);

        // This target is outside each obstacle: it lies in the window's own folder, the size limit
        // has ended, and the folder at the target blocks the name b.txt alone.
        f.next_save_name = f.dir.filePath(QStringLiteral("c.txt"));
        app.save_btn->press();
        QCOMPARE(app.status_var, QStringLiteral("\U0001F4BE  Saved to c.txt"));
        QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
        // The repeated phrase ends in a space, which the save strips, so the file is one byte
        // shorter than the pane's text.
        QCOMPARE(read_file(f.dir.filePath(QStringLiteral("c.txt"))), longer.trimmed().toUtf8());
    }

    void drop_on_the_input_pane_data() {
        QTest::addColumn<QStringList>("urls");      // file names in the window's folder, or remote addresses
        QTest::addColumn<QString>("text");          // plain text carried too; null for none
        QTest::addColumn<QString>("loaded");        // the file that Load is compared with; empty for no load
        QTest::addColumn<QString>("input");         // the input pane afterwards, from "before it"
        QTest::addColumn<Qt::DropAction>("action"); // the action the pane took; IgnoreAction when refused
        const QString before = QStringLiteral("before it");
        const QString a_text = QStringLiteral("Dropped text\nhere\n");
        const QString remote = QStringLiteral("https://example.com/notes.txt");
        // A null string, not merely an empty one: the test checks isNull to decide whether the
        // drag carries plain text.
        const QString none;
        QTest::newRow("one text file") << QStringList{QStringLiteral("a.txt")} << none << QStringLiteral("a.txt")
                                       << a_text << Qt::CopyAction;
        // The pane takes the drop as a copy even though the load then fails, because the file is
        // read after the drop is accepted. The pane keeps its text and the failure shows in the
        // status.
        QTest::newRow("invalid UTF-8") << QStringList{QStringLiteral("bad.txt")} << none << QStringLiteral("bad.txt")
                                       << before << Qt::CopyAction;
        QTest::newRow("a folder") << QStringList{QStringLiteral("folder")} << none << QStringLiteral("folder") << before
                                  << Qt::CopyAction;
        QTest::newRow("a file that is gone") << QStringList{QStringLiteral("gone.txt")} << none
                                             << QStringLiteral("gone.txt") << before << Qt::CopyAction;
        QTest::newRow("several files: the first loads")
            << QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")} << none << QStringLiteral("b.txt")
            << QStringLiteral("Second file") << Qt::CopyAction;
        // The first local file counts, not the first address, so a remote address ahead of it is
        // passed over.
        QTest::newRow("a remote address, then a file: the file loads")
            << QStringList{remote, QStringLiteral("a.txt")} << none << QStringLiteral("a.txt") << a_text
            << Qt::CopyAction;
        QTest::newRow("a file with its path as text: the file loads")
            << QStringList{QStringLiteral("a.txt")} << QStringLiteral("/somewhere/a.txt") << QStringLiteral("a.txt")
            << a_text << Qt::CopyAction;
        // With no plain text set, QMimeData hands out the address itself as text, and that is what
        // lands in front of "before it". The move proposed by Shift stands, as no file is
        // involved.
        QTest::newRow("a remote address alone: its address drops as text")
            << QStringList{remote} << none << QString() << remote + before << Qt::MoveAction;
        QTest::newRow("plain text drops as text") << QStringList{} << QStringLiteral("dropped words") << QString()
                                                  << QStringLiteral("dropped wordsbefore it") << Qt::MoveAction;
    }

    // A drop that carries a local file does what Load does with that file, failures and all, and offers a copy
    // only (a move would have the source delete its file); any other drop goes on as the text drop it was.
    void drop_on_the_input_pane() {
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(QString, loaded);
        QFETCH(QString, input);
        QFETCH(Qt::DropAction, action);

        WindowFixture dropped_on;
        StovrinApp& app = build_for_drops(dropped_on);
        auto* data = new QMimeData;
        QList<QUrl> addresses;
        // A name that starts with "https:" is kept as an address; any other is made a file address
        // in this window's folder, whether or not the file exists.
        for (const QString& name : urls) {
            addresses << (name.startsWith(QLatin1String("https:"))
                              ? QUrl(name)
                              : QUrl::fromLocalFile(dropped_on.dir.filePath(name)));
        }
        if (!addresses.isEmpty()) {
            // Set only when there are addresses, so that the plain text row carries text and no
            // address format.
            data->setUrls(addresses);
        }
        if (!text.isNull()) {
            data->setText(text);
        }
        // The events borrow the data and do not delete it. It gets its owner before the first
        // comparison, since a failed one returns from the test at once.
        const std::unique_ptr<QMimeData> owned(data);
        QTemporaryDir captured;
        const QString errors = captured.filePath(QStringLiteral("stderr"));
        std::pair<bool, Qt::DropAction> taken;
        {
            const test::CapturedOutput output(captured.path());
            taken = drag_and_drop(app.input_text, data);
        }
        QCOMPARE(taken.first, true);
        QCOMPARE(taken.second, action);
        QCOMPARE(app.input_text->text(), input);
        QCOMPARE(dropped_on.dialogs_opened, 0);
        // Must be read before the second capture below, which goes to the same folder and so to
        // the same file.
        const QStringList by_drop = outcome(app, dropped_on.dir, errors);

        // For a text drop there is no load to compare with. The status must still be the earlier
        // one and standard error empty, and the row ends here.
        if (loaded.isEmpty()) {
            QCOMPARE(app.status_var, QStringLiteral("earlier"));
            QCOMPARE(QString::fromLocal8Bit(read_file(errors)), QString());
            return;
        }
        // A second window with the same files and the same starting state loads through the button
        // what the first one got by drop. The folders differ, which is why outcome replaces them
        // with <dir> before the two lists are compared.
        WindowFixture by_load;
        StovrinApp& loader = build_for_drops(by_load);
        by_load.next_open_name = by_load.dir.filePath(loaded);
        {
            const test::CapturedOutput output(captured.path());
            loader.load_btn->press();
        }
        QCOMPARE(by_drop, outcome(loader, by_load.dir, errors));
    }

    // What the writer typed or loaded travels character for character: sent, shown as the result, saved, copied
    // whole and as a selection, taken as the custom instruction, loaded (where only the file's line ends become LF).
    void text_travels_as_the_writer_holds_it_data() {
        QTest::addColumn<QString>("text");
        // QTextDocument's plain text turns no-break spaces into ordinary ones, and the line and
        // paragraph separators as well as U+FDD0 and U+FDD1 into line feeds. These rows therefore
        // fail wherever text is taken from a pane that way.
        QTest::newRow("no-break spaces") << QStringLiteral("Il a couru 10\u00A0km\u00A0: \u00ABbravo\u00A0!\u00BB");
        QTest::newRow("a line separator") << QStringLiteral("First line\u2028second line");
        QTest::newRow("a paragraph separator") << QStringLiteral("First paragraph.\u2029Second paragraph.");
        QTest::newRow("noncharacters") << QStringLiteral("a\uFDD0b\uFDD1c\uFFFEd\uFFFFe");
        // Holds CRLF, a lone CR, and LF followed by CR, so that a conversion in any of the places
        // the text passes through would show.
        QTest::newRow("carriage returns") << QStringLiteral("one\r\ntwo\rthree\n\rfour");
    }

    void text_travels_as_the_writer_holds_it() {
        QFETCH(QString, text);
        // Declared before the fixture, so they outlive it; the send function keeps references to
        // both.
        std::string sent;
        std::string instruction;
        WindowFixture f;
        // Stands in for the provider: it notes what the request holds and returns the user's text
        // as the reply, so the output pane can be compared with the input directly.
        f.send = [&](const refine::RefinementRequest& request) {
            sent = request.user_text;
            instruction = request.system_prompt;
            return providers::ChatReply{request.user_text};
        };
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        // With the Custom style the text of the custom pane becomes the system prompt, which is
        // how the instruction can be checked against the same text.
        app._select_style(QStringLiteral("Custom"));
        app.custom_prompt->set_text(text);
        app.input_text->set_text(text);
        app.improve_btn->press();
        // The reply arrives while the event loop runs, so the test polls for up to ten seconds.
        // What the send function noted is read after the status says that the request is done.
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, QStringLiteral("\u2705  Done \u2014 prose refined!"), 10000);
        QCOMPARE(QString::fromStdString(sent), text);
        QCOMPARE(QString::fromStdString(instruction), text);
        QCOMPARE(app.output_text->text(), text);

        const QString path = f.dir.filePath(QStringLiteral("refined.txt"));
        f.next_save_name = path;
        app.save_btn->press();
        // The rows have no white space at either end, so the stripping done by Save and Copy takes
        // nothing away and the whole text can be compared.
        QCOMPARE(read_file(path), text.toUtf8());
        app.copy_btn->press();
        QCOMPARE(QApplication::clipboard()->text(), text);
        // Without this the text from the Copy button would still be there, and the check of the
        // selection would pass even if copy() did nothing.
        QApplication::clipboard()->clear();
        app.output_text->selectAll();
        app.output_text->copy();
        QCOMPARE(QApplication::clipboard()->text(), text);

        f.next_open_name = path;
        app.load_btn->press();
        // CRLF is replaced before the lone CR, or each CRLF would become two line feeds. The last
        // row turns into "one\ntwo\nthree\n\nfour". The replacement works on a copy, as replace
        // changes the string it is called on.
        QCOMPARE(app.input_text->text(),
                 QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'));
    }

    void copy_puts_the_stripped_output_on_the_clipboard() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QClipboard* clipboard = QApplication::clipboard();
        // A known text on the clipboard makes it visible that copying blank output leaves the
        // clipboard alone.
        clipboard->setText(QStringLiteral("untouched"));
        app.output_text->set_text(QStringLiteral(" \n \t"));
        app.copy_btn->press();
        QCOMPARE(app.status_var, QStringLiteral("Nothing to copy yet"));
        // Having nothing to copy is a hint and not a failure, so it shows in the dim colour and
        // not in the error colour.
        QCOMPARE(app.status_color, Theme::name(Theme::FG_DIM));
        QCOMPARE(clipboard->text(), QStringLiteral("untouched"));

        app.output_text->set_text(QStringLiteral("\n Refined text.\nMore.\n"));
        app.copy_btn->press();
        // Just the ends are stripped: the leading line break and space and the final line break
        // go, while the break between the two lines stays.
        QCOMPARE(clipboard->text(), QStringLiteral("Refined text.\nMore."));
        QCOMPARE(app.status_var, QStringLiteral("\U0001F4CB  Copied to clipboard"));
        QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
    }
};

// Supplies main with a QApplication, which widgets and the clipboard need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTextHandlers)
#include "test_text_handlers.moc"
