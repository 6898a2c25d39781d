// The input pane's kept word count: the counter against a full recount of the document's plain text through
// random edit sequences, and the word count label following the pane through the ways text reaches it without a
// key event.
#include "app/document_actions.h"
#include "base/word_count.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"
#include "widgets/word_counter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <memory>

using namespace stovrin;
using stovrin::base::count_words;
using stovrin::base::format_word_count;
using stovrin::widgets::WordCounter;
using namespace stovrin::widgets;

namespace {

// Pieces that random texts are made of: words of several scripts, a surrogate pair, a combining mark, every kind
// of break that the document or its plain text treats apart (CR LF, lone CR, U+2028 that stays inside a block,
// U+2029 that splits one, the frame marks that the cursor turns into block breaks), and white space that the
// plain text rewrites (U+00A0) or keeps (tab, U+3000).
const QStringList PIECES = {
    QStringLiteral("word"),         QStringLiteral("a"),          QStringLiteral("caf\u00e9"),
    QStringLiteral("\u6f22\u5b57"), QStringLiteral("\U0001F600"), QStringLiteral("e\u0301"),
    QStringLiteral("half-open"),    QStringLiteral("\u2014"),     QStringLiteral(" "),
    QStringLiteral("  "),           QStringLiteral("\t"),         QStringLiteral("\n"),
    QStringLiteral("\n\n"),         QStringLiteral("\r\n"),       QStringLiteral("\r"),
    QStringLiteral("\u2029"),       QStringLiteral("\u2028"),     QStringLiteral("\u00a0"),
    QStringLiteral("\u3000"),       QStringLiteral("\u2009"),     QStringLiteral("\ufdd0"),
    QStringLiteral("\ufdd1"),
};

// Besides, for a text pane: runs long enough for its layout to cut them with soft breaks, inside a word (no break
// opportunity, after hyphens, between ideographs) and between words.
const QStringList LONG_PIECES = PIECES + QStringList{
                                             QString(2500, u'x'),
                                             QStringLiteral("a-").repeated(4500),
                                             QString(9000, QChar(0x6f22)),
                                             QStringLiteral("word ").repeated(1800),
                                         };

const ProseEdit::Look PROSE_LOOK{.font = &Theme::FONT_PROSE,
                                 .text = Theme::FG,
                                 .background = Theme::BG_CARD,
                                 .lines = 4,
                                 .pad_x = 14,
                                 .pad_y = 10,
                                 .ring = false,
                                 .scrollbar = true};

QString random_text(QRandomGenerator& random, int count, const QStringList& pieces = PIECES) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += pieces.at(random.bounded(pieces.size()));
    }
    return text;
}

// A text of paragraphs, as a paste of a passage brings.
QString random_passage(QRandomGenerator& random, const QStringList& pieces = PIECES) {
    QString text;
    const int paragraphs = 1 + random.bounded(4);
    for (int i = 0; i < paragraphs; ++i) {
        text += random_text(random, 1 + random.bounded(12), pieces);
        text += random.bounded(2) ? QStringLiteral("\n\n") : QStringLiteral("\u2029");
    }
    return text;
}

// A cursor over [from, to) of the document, both clamped to its text.
QTextCursor range(QTextDocument& document, int from, int to) {
    const int end = document.characterCount() - 1;
    QTextCursor cursor(&document);
    cursor.setPosition(qBound(0, from, end));
    cursor.setPosition(qBound(0, to, end), QTextCursor::KeepAnchor);
    return cursor;
}

// A text for a failure message: every code unit outside printable ASCII as \uXXXX.
QString escaped(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        shown += c.unicode() >= 0x20 && c.unicode() < 0x7F
                     ? QString(c)
                     : QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar(u'0'));
    }
    return shown;
}

int random_position(QRandomGenerator& random, const QTextDocument& document) {
    return random.bounded(document.characterCount());
}

enum class Route { MenuPaste, MiddleButtonPaste, Drop, MenuUndo, MenuRedo, SetPlainText, InsertPlainText };

// Counts the key events that reach a widget, to show that a path changed the text without one.
class KeyEventCount final : public QObject {
public:
    explicit KeyEventCount(QObject* watched) : QObject(watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        count += event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        return QObject::eventFilter(watched, event);
    }
};

void trigger_menu_action(QPlainTextEdit& pane, const char* name) {
    const std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
    QVERIFY2(action != nullptr, name);
    QVERIFY2(action->isEnabled(), name);
    action->trigger();
}

// Where the end of the pane's text is drawn, in the viewport's coordinates.
QPoint end_of_text(QPlainTextEdit& pane) {
    QTextCursor cursor = pane.textCursor();
    cursor.movePosition(QTextCursor::End);
    return pane.cursorRect(cursor).center();
}

} // namespace

Q_DECLARE_METATYPE(Route)

class TestWordCounter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void counts_blocks_as_the_plain_text_reads_data();
    void counts_blocks_as_the_plain_text_reads();
    void counts_words_across_soft_breaks_data();
    void counts_words_across_soft_breaks();
    void random_edits_keep_the_full_count_data();
    void random_edits_keep_the_full_count();
    void label_follows_the_pane_without_key_events_data();
    void label_follows_the_pane_without_key_events();
};

void TestWordCounter::counts_blocks_as_the_plain_text_reads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("words");
    QTest::newRow("empty") << QString() << qsizetype(0);
    QTest::newRow("white space only, over blocks") << QStringLiteral(" \n\t\n\u00a0\u3000\n") << qsizetype(0);
    QTest::newRow("words on separate lines") << QStringLiteral("one\ntwo\n\nthree") << qsizetype(3);
    QTest::newRow("U+2028 inside a block") << QStringLiteral("one\u2028two") << qsizetype(2);
    QTest::newRow("U+2029 splits a block") << QStringLiteral("one\u2029two") << qsizetype(2);
    QTest::newRow("no-break space") << QStringLiteral("one\u00a0two") << qsizetype(2);
    QTest::newRow("lone CR") << QStringLiteral("one\rtwo") << qsizetype(2);
    QTest::newRow("frame marks") << QStringLiteral("one\ufdd0two\ufdd1three") << qsizetype(3);
    QTest::newRow("surrogate pair and CJK") << QStringLiteral("\U0001F600 \u6f22\u5b57") << qsizetype(2);
    QTest::newRow("dash standing alone") << QStringLiteral("one \u2014 two") << qsizetype(3);
}

// A word never spans two blocks, and each block counts as the document's plain text reads it.
void TestWordCounter::counts_blocks_as_the_plain_text_reads() {
    QFETCH(QString, text);
    QFETCH(qsizetype, words);
    QTextDocument document;
    document.setPlainText(QStringLiteral("some words before"));
    WordCounter counter(&document);
    document.setPlainText(text);
    QCOMPARE(counter.count(), words);
    QCOMPARE(counter.count(), count_words(document.toPlainText()));
    // Typed in piece by piece at the start of the text, the same text gives the same count.
    QTextDocument typed;
    WordCounter typed_counter(&typed);
    for (qsizetype i = text.size(); i > 0; --i) {
        QTextCursor(&typed).insertText(text.mid(i - 1, 1));
    }
    QCOMPARE(typed_counter.count(), count_words(typed.toPlainText()));
}

void TestWordCounter::counts_words_across_soft_breaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("edit_at"); // from the first soft break: -1 the end of the block before it, 0 the start after
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<qsizetype>("words");
    const QString run(5000, u'x');
    QTest::newRow("a run without break opportunities") << run << 0 << QString() << qsizetype(1);
    QTest::newRow("a word of hyphens") << QStringLiteral("a-").repeated(5000) << 0 << QString() << qsizetype(1);
    QTest::newRow("ideographs") << QString(9000, QChar(0x6f22)) << 0 << QString() << qsizetype(1);
    QTest::newRow("words") << QStringLiteral("word ").repeated(3000) << 0 << QString() << qsizetype(3000);
    QTest::newRow("a space typed before the break") << run << -1 << QStringLiteral(" ") << qsizetype(2);
    QTest::newRow("a space typed after the break") << run << 0 << QStringLiteral(" ") << qsizetype(2);
    QTest::newRow("a line break typed after the break") << run << 0 << QStringLiteral("\n") << qsizetype(2);
    QTest::newRow("a letter typed before the break") << run << -1 << QStringLiteral("y") << qsizetype(1);
}

// The pane's layout cuts a long block with soft breaks, sometimes inside a word; the count is that of the pane's
// plain text, which holds none of them, however the text around a break is edited.
void TestWordCounter::counts_words_across_soft_breaks() {
    QFETCH(QString, text);
    QFETCH(int, edit_at);
    QFETCH(QString, inserted);
    QFETCH(qsizetype, words);
    ProseEdit pane(nullptr, PROSE_LOOK);
    WordCounter counter(pane.document());
    pane.set_text(text);
    QTextBlock after = pane.document()->firstBlock().next();
    while (after.isValid() && !stovrin::widgets::SoftBreakLayout::after_soft_break(after)) {
        after = after.next();
    }
    QVERIFY2(after.isValid(), "the text was not cut");
    if (!inserted.isEmpty()) {
        QTextCursor cursor(pane.document());
        cursor.setPosition(after.position() + (edit_at < 0 ? -1 : 0));
        cursor.insertText(inserted);
    }
    QCOMPARE(count_words(pane.text()), words);
    QCOMPARE(counter.count(), words);
}

void TestWordCounter::random_edits_keep_the_full_count_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("prose");
    for (const quint32 seed : {1u, 2u, 3u, 17u, 2024u, 65537u, 0xC0FFEEu, 0xDEADBEEFu}) {
        QTest::addRow("seed %u", seed) << seed << false;
    }
    // A text pane, whose layout cuts long blocks with soft breaks that its plain text does not hold.
    for (const quint32 seed : {5u, 99u, 4242u, 0xBADCAFEu}) {
        QTest::addRow("seed %u, text pane with long runs", seed) << seed << true;
    }
    // Another seed to try, for instance one printed by a failure elsewhere.
    bool ok = false;
    if (const quint32 seed = qEnvironmentVariable("STOVRIN_WORD_COUNT_SEED").toUInt(&ok); ok) {
        QTest::addRow("seed %u from STOVRIN_WORD_COUNT_SEED", seed) << seed << false;
        QTest::addRow("seed %u from STOVRIN_WORD_COUNT_SEED, text pane", seed) << seed << true;
    }
}

// After every step of a random sequence of edits the kept count equals a full recount of the plain text, and the
// last count announced is that count.
void TestWordCounter::random_edits_keep_the_full_count() {
    QFETCH(quint32, seed);
    QFETCH(bool, prose);
    QRandomGenerator random(seed);
    const QStringList& pieces = prose ? LONG_PIECES : PIECES;
    const std::unique_ptr<QPlainTextEdit> made(prose ? new ProseEdit(nullptr, PROSE_LOOK) : new QPlainTextEdit);
    QPlainTextEdit& pane = *made;
    // ProseEdit hides QPlainTextEdit's plain text functions, which are not virtual, behind its own.
    const auto set_plain_text = [&pane, prose](const QString& text) {
        prose ? static_cast<ProseEdit&>(pane).set_text(text) : pane.setPlainText(text);
    };
    const auto plain_text = [&pane, prose] {
        return prose ? static_cast<ProseEdit&>(pane).text() : pane.toPlainText();
    };
    QTextDocument& document = *pane.document();
    set_plain_text(random_passage(random, pieces));
    WordCounter counter(&document);
    qsizetype announced = counter.count();
    connect(&counter, &WordCounter::count_changed, &counter, [&announced](qsizetype count) { announced = count; });

    for (int step = 0; step < 400; ++step) {
        QString what;
        const int start = random_position(random, document);
        const int span = random.bounded(2) ? random.bounded(4) : random.bounded(200);
        switch (random.bounded(12)) {
        case 0:
        case 1: {
            const QString text = random_text(random, 1 + random.bounded(4), pieces);
            what = QStringLiteral("insert %1 at %2").arg(escaped(text)).arg(start);
            range(document, start, start).insertText(text);
            break;
        }
        case 2:
        case 3:
            what = QStringLiteral("delete %1 characters at %2").arg(span).arg(start);
            range(document, start, start + span).removeSelectedText();
            break;
        case 4: {
            // The last block has no break to join.
            const QTextBlock block = document.findBlock(start);
            what = QStringLiteral("join block %1 with the next").arg(block.blockNumber());
            if (block.next().isValid()) {
                const int at = block.position() + block.length() - 1;
                range(document, at, at + 1).removeSelectedText();
            }
            break;
        }
        case 5: {
            const QString text = random_passage(random, pieces);
            what = QStringLiteral("paste %1 over %2 characters at %3").arg(escaped(text)).arg(span).arg(start);
            range(document, start, start + span).insertFragment(QTextDocumentFragment::fromPlainText(text));
            break;
        }
        case 6: {
            const QString text = random_passage(random, pieces);
            what = QStringLiteral("select all and replace with %1").arg(escaped(text));
            QTextCursor all(&document);
            all.select(QTextCursor::Document);
            all.insertText(text);
            break;
        }
        case 7: {
            const QString text = random.bounded(8) ? random_passage(random, pieces) : QString();
            what = QStringLiteral("setPlainText %1").arg(escaped(text));
            set_plain_text(text);
            break;
        }
        case 8:
            what = QStringLiteral("undo");
            document.undo();
            break;
        case 9:
            what = QStringLiteral("redo");
            document.redo();
            break;
        case 10: {
            // One undo step and one change notice for several edits.
            what = QStringLiteral("edit block at %1").arg(start);
            QTextCursor cursor(&document);
            cursor.beginEditBlock();
            for (int edits = 1 + random.bounded(4); edits > 0; --edits) {
                const int at = qMin(random_position(random, document), document.characterCount() - 1);
                cursor.setPosition(at);
                if (random.bounded(2)) {
                    cursor.insertText(random_text(random, 1 + random.bounded(3), pieces));
                } else {
                    cursor.setPosition(qMin(at + random.bounded(30), document.characterCount() - 1),
                                       QTextCursor::KeepAnchor);
                    cursor.removeSelectedText();
                }
            }
            cursor.endEditBlock();
            break;
        }
        default: {
            const QString text = random_text(random, 1 + random.bounded(6), pieces);
            what = QStringLiteral("insertPlainText %1 at %2").arg(escaped(text)).arg(start);
            pane.setTextCursor(range(document, start, start));
            pane.insertPlainText(text);
            break;
        }
        }
        const qsizetype expected = count_words(plain_text());
        const QByteArray where = QStringLiteral("seed %1, step %2: %3").arg(seed).arg(step).arg(what).toUtf8();
        QVERIFY2(counter.count() == expected,
                 where + " kept " + QByteArray::number(counter.count()) + ", recount " + QByteArray::number(expected));
        QVERIFY2(announced == expected, where + " announced " + QByteArray::number(announced));
    }
}

void TestWordCounter::label_follows_the_pane_without_key_events_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("expected");
    const QString passage = QStringLiteral("three\n\nfour\u00a0five");
    QTest::newRow("paste from the context menu") << Route::MenuPaste << passage << QStringLiteral("5 words");
    QTest::newRow("middle-button paste") << Route::MiddleButtonPaste << passage << QStringLiteral("5 words");
    QTest::newRow("drop") << Route::Drop << passage << QStringLiteral("5 words");
    QTest::newRow("undo from the context menu") << Route::MenuUndo << passage << QStringLiteral("2 words");
    QTest::newRow("redo from the context menu") << Route::MenuRedo << passage << QStringLiteral("5 words");
    QTest::newRow("setPlainText") << Route::SetPlainText << passage << QStringLiteral("3 words");
    QTest::newRow("insertPlainText") << Route::InsertPlainText << passage << QStringLiteral("5 words");
}

// "one two " is in the pane and the caret at its end; each way of adding the passage there updates the label at
// once, with no key event reaching the pane.
void TestWordCounter::label_follows_the_pane_without_key_events() {
    QFETCH(Route, route);
    QFETCH(QString, added);
    QFETCH(QString, expected);
    if (route == Route::MiddleButtonPaste && !QApplication::clipboard()->supportsSelection()) {
        QSKIP("this platform has no selection clipboard");
    }
    QWidget parent;
    const auto no_dialog = [](QWidget*, const QString&, const DialogStart&) { return QString(); };
    DocumentActions actions(&parent, no_dialog, no_dialog);
    actions.build_panes(&parent);
    parent.resize(600, 400);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    ProseEdit& pane = *actions.input_text;
    pane.set_text(QStringLiteral("one two "));
    pane.moveCursor(QTextCursor::End);
    QCOMPARE(actions.word_count_label->text(), QStringLiteral("2 words"));
    const KeyEventCount keys(&pane);
    QWidget* viewport = pane.viewport();

    switch (route) {
    case Route::MenuPaste:
        QApplication::clipboard()->setText(added);
        trigger_menu_action(pane, "edit-paste");
        break;
    case Route::MiddleButtonPaste:
        QApplication::clipboard()->setText(added, QClipboard::Selection);
        QTest::mouseClick(viewport, Qt::MiddleButton, {}, end_of_text(pane));
        break;
    case Route::Drop: {
        QMimeData mime;
        mime.setText(added);
        const QPoint at = end_of_text(pane);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        break;
    }
    case Route::MenuUndo:
        pane.QPlainTextEdit::insertPlainText(added);
        QCOMPARE(actions.word_count_label->text(), QStringLiteral("5 words"));
        trigger_menu_action(pane, "edit-undo");
        break;
    case Route::MenuRedo:
        pane.QPlainTextEdit::insertPlainText(added);
        pane.undo();
        QCOMPARE(actions.word_count_label->text(), QStringLiteral("2 words"));
        trigger_menu_action(pane, "edit-redo");
        break;
    case Route::SetPlainText:
        pane.set_text(added);
        break;
    case Route::InsertPlainText:
        pane.QPlainTextEdit::insertPlainText(added);
        break;
    }
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(actions.word_count_label->text(), expected);
    QCOMPARE(actions.word_count, expected);
    QCOMPARE(expected, format_word_count(count_words(pane.text())));
    QCOMPARE(keys.count, 0);
    // The key-release refresh that the pane still has leaves the right count in place.
    actions.update_word_count();
    QCOMPARE(actions.word_count_label->text(), expected);
}

// On the test script's X display when there is one, where the selection clipboard exists; headless otherwise.
int main(int argc, char* argv[]) {
    if (const QByteArray display = qgetenv("STOVRIN_TEST_DISPLAY"); !display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestWordCounter test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_word_counter.moc"
