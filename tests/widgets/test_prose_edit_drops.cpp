// Dragging onto a prose edit: one that takes file drops takes a drag carrying local files as a copy of those files
// and announces them; every other drag, and every drag onto one that does not, is the text drag it always was.
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using stovrin::widgets::ProseEdit;
using stovrin::widgets::Theme;

namespace {

ProseEdit* make_pane(QWidget* parent) {
    return new ProseEdit(parent, {.font = &Theme::FONT_PROSE,
                                  .text = Theme::FG,
                                  .background = Theme::BG_CARD,
                                  .lines = 4,
                                  .pad_x = 4,
                                  .pad_y = 4,
                                  .ring = false,
                                  .scrollbar = false});
}

} // namespace

class TestProseEditDrops : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void drag_data() {
        QTest::addColumn<bool>("takes_files");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<int>("offered");           // Qt::DropActions
        QTest::addColumn<bool>("taken");            // at the entry, the move and the drop alike
        QTest::addColumn<int>("action");            // the drop action taken
        QTest::addColumn<QStringList>("announced"); // the paths of files_dropped; none when it was not emitted
        QTest::addColumn<bool>("inserted");         // whether the drop inserted text
        const int copy_or_move = Qt::CopyAction | Qt::MoveAction;
        const QString a = QStringLiteral("/tmp/drops/a.txt");
        const QString b = QStringLiteral("/tmp/drops/b b.md");
        const QString remote = QStringLiteral("https://example.com/c.txt");
        QTest::newRow("one file") << true << QStringList{a} << copy_or_move << true << int(Qt::CopyAction)
                                  << QStringList{a} << false;
        QTest::newRow("files among remote addresses, in order")
            << true << QStringList{remote, b, a} << copy_or_move << true << int(Qt::CopyAction) << QStringList{b, a}
            << false;
        QTest::newRow("a file offered as a move only") << true << QStringList{a} << int(Qt::MoveAction) << false
                                                       << int(Qt::IgnoreAction) << QStringList{} << false;
        QTest::newRow("a file offered as a copy only")
            << true << QStringList{a} << int(Qt::CopyAction) << true << int(Qt::CopyAction) << QStringList{a} << false;
        QTest::newRow("a remote address: text")
            << true << QStringList{remote} << copy_or_move << true << int(Qt::MoveAction) << QStringList{} << true;
        QTest::newRow("a file on a pane that takes no files: text")
            << false << QStringList{a} << copy_or_move << true << int(Qt::MoveAction) << QStringList{} << true;
    }

    // The drag is offered with Shift held, so that Qt proposes a move: a file drop takes a copy all the same.
    void drag() {
        QFETCH(bool, takes_files);
        QFETCH(QStringList, urls);
        QFETCH(int, offered);
        QFETCH(bool, taken);
        QFETCH(int, action);
        QFETCH(QStringList, announced);
        QFETCH(bool, inserted);
        QWidget parent;
        ProseEdit* pane = make_pane(&parent);
        QVERIFY(!pane->accepts_file_drops());
        pane->set_accepts_file_drops(takes_files);
        pane->set_text(QStringLiteral("kept"));
        QSignalSpy dropped(pane, &ProseEdit::files_dropped);
        QMimeData data;
        QList<QUrl> addresses;
        for (const QString& url : urls) {
            addresses << (url.startsWith(u'/') ? QUrl::fromLocalFile(url) : QUrl(url));
        }
        data.setUrls(addresses);
        const auto actions = Qt::DropActions::fromInt(offered);
        QWidget* viewport = pane->viewport();

        QDragEnterEvent enter(QPoint(1, 1), actions, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(viewport, &enter);
        QCOMPARE(enter.isAccepted(), taken);
        QDragMoveEvent move(QPoint(1, 1), actions, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(viewport, &move);
        QCOMPARE(move.isAccepted(), taken);
        QDropEvent drop(QPointF(1, 1), actions, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(viewport, &drop);
        QCOMPARE(drop.isAccepted(), taken);
        if (taken) {
            QCOMPARE(int(drop.dropAction()), action);
        }
        QCOMPARE(dropped.size(), announced.isEmpty() ? 0 : 1);
        if (!announced.isEmpty()) {
            QCOMPARE(dropped.at(0).at(0).toStringList(), announced);
        }
        QCOMPARE(pane->text() != QStringLiteral("kept"), inserted);
    }
};

QTEST_MAIN(TestProseEditDrops)
#include "test_prose_edit_drops.moc"
