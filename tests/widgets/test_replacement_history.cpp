// The undo history of whole-text replacements under a small budget: what Undo walks back through after a session of
// replacements, the writer's edits, undos and redos, and texts put in whole; past the budget, the last three
// replacements exactly, and nothing that Qt's own history would not have held.
#include "widgets/prose_edit.h"
#include "widgets/replacement_history.h"
#include "widgets/theme.h"

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

using stovrin::widgets::ProseEdit;
using stovrin::widgets::ReplacementHistory;
using stovrin::widgets::Theme;

namespace {

QStringList words(const char* text) {
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// The text of a token: "r3" the third replacement (a short line, or an unbroken run that the area cuts at soft
// breaks), "r3+" the same with the writer's words at its end, "loaded" a text put in whole, "-" nothing.
QString text_of(const QString& token, bool long_runs) {
    if (token == QStringLiteral("-")) {
        return {};
    }
    if (token == QStringLiteral("loaded")) {
        return token;
    }
    const bool edited = token.endsWith(u'+');
    const int number = QStringView(token).sliced(1, token.size() - (edited ? 2 : 1)).toInt();
    QString text = long_runs ? QString(20000, QChar(u'a' + number))
                             : QStringLiteral("Result %1").arg(number).leftJustified(40, u'.');
    return edited ? text + QStringLiteral(" and more") : text;
}

// The texts that Undo walks back through, the one shown first; Redo then brings the area back to where it was.
QStringList walk_back(ProseEdit& edit) {
    QStringList texts{edit.text()};
    int undone = 0;
    while (edit.document()->isUndoAvailable() && undone < 20) {
        edit.undo();
        ++undone;
        texts << edit.text();
    }
    for (int step = 0; step < undone; ++step) {
        edit.redo();
    }
    return texts;
}

} // namespace

class TestReplacementHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void undo_walks_back_data() {
        QTest::addColumn<QStringList>("actions"); // "r4" replace, "type" the writer's words, "undo", "redo", "load"
        QTest::addColumn<bool>("long_runs");
        QTest::addColumn<QStringList>("walk"); // from the text shown back to the oldest that Undo brings back

        // Short texts of 40 letters take 160 bytes each as the budget counts them, so that under a budget of 400
        // bytes the last three replacements alone are past it.
        QTest::newRow("under the budget: every replacement") << words("r1 r2") << false << words("r2 r1 -");
        QTest::newRow("at the floor of three: every replacement") << words("r1 r2 r3") << false << words("r3 r2 r1 -");
        QTest::newRow("past the budget: the last three") << words("r1 r2 r3 r4 r5 r6") << false << words("r6 r5 r4 r3");
        QTest::newRow("the writer's edit between two replacements is a step of its own")
            << words("r1 r2 type r3 r4") << false << words("r4 r3 r2+ r2 r1");
        QTest::newRow("an edit before the oldest kept replacement is where Undo ends")
            << words("r1 r2 type r3 r4 r5") << false << words("r5 r4 r3 r2+");
        QTest::newRow("the writer's edit after the last replacement comes back before it")
            << words("r1 r2 r3 type r4") << false << words("r4 r3+ r3 r2 r1");
        // A new edit takes what is undone out of Qt's history; a rebuild must not bring it back.
        QTest::newRow("a replacement undone before the next is gone")
            << words("r1 r2 r3 undo r4 r5") << false << words("r5 r4 r2 r1");
        QTest::newRow("a replacement undone and typed over is gone")
            << words("r1 r2 r3 undo type r4 r5") << false << words("r5 r4 r2+ r2 r1");
        QTest::newRow("a replacement undone and redone stays")
            << words("r1 r2 r3 undo redo r4") << false << words("r4 r3 r2 r1");
        // A text put in whole clears Qt's history: nothing from before it comes back.
        QTest::newRow("a text put in whole ends the history")
            << words("r1 r2 load r3 r4") << false << words("r4 r3 loaded");
        QTest::newRow("a text put in whole, then past the budget")
            << words("r1 r2 load r3 r4 r5 r6") << false << words("r6 r5 r4 r3");
        // Runs of 20,000 letters are cut at soft breaks in the area; the texts come back without them.
        QTest::newRow("long runs past the budget") << words("r1 r2 r3 r4 r5") << true << words("r5 r4 r3 r2");
    }

    void undo_walks_back() {
        QFETCH(QStringList, actions);
        QFETCH(bool, long_runs);
        QFETCH(QStringList, walk);
        ProseEdit edit(nullptr, {.font = &Theme::FONT_PROSE,
                                 .text = Theme::FG,
                                 .background = Theme::BG_CARD,
                                 .lines = 8,
                                 .pad_x = 14,
                                 .pad_y = 10,
                                 .ring = false,
                                 .scrollbar = true});
        const qsizetype budget = long_runs ? 4 * 20000 * 2 + 1000 : 400;
        auto* history = new ReplacementHistory(&edit, budget);
        for (const QString& action : actions) {
            if (action == QStringLiteral("type")) {
                QTextCursor cursor(edit.document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(QStringLiteral(" and more"));
            } else if (action == QStringLiteral("undo")) {
                edit.undo();
            } else if (action == QStringLiteral("redo")) {
                edit.redo();
            } else if (action == QStringLiteral("load")) {
                edit.set_text(QStringLiteral("loaded"));
            } else {
                const QString text = text_of(action, long_runs);
                history->replace(text);
                QCOMPARE(edit.text(), text);
                QVERIFY(history->held_bytes() <= budget || history->replacements() <= ReplacementHistory::KEPT);
            }
        }
        QStringList expected;
        for (const QString& token : walk) {
            expected << text_of(token, long_runs);
        }
        const QString shown = edit.text();
        QCOMPARE(walk_back(edit), expected);
        QCOMPARE(edit.text(), shown);
    }
};

QTEST_MAIN(TestReplacementHistory)
#include "test_replacement_history.moc"
