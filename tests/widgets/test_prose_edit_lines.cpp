// Long lines in a prose edit: however a text comes in (set whole, put in as a result in one edit, pasted) and
// however it is edited after, no block that the pane lays out is longer than SoftBreakLayout::BLOCK_LIMIT or holds
// a run without a break opportunity longer than SoftBreakLayout::RUN_LIMIT, while the text that the pane gives back,
// read or copied, is the text it was given, undo and redo step over the same edits, and keys pass over the soft breaks
// as a plain text edit's keys pass over nothing.
#include "support/pane_round_trip.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

using stovrin::widgets::ProseEdit;
using stovrin::widgets::SoftBreakLayout;
using stovrin::widgets::Theme;

namespace {

constexpr qsizetype KIB = 1024;

std::unique_ptr<ProseEdit> make_pane() {
    auto pane = std::make_unique<ProseEdit>(nullptr, ProseEdit::Look{.font = &Theme::FONT_PROSE,
                                                                     .text = Theme::FG,
                                                                     .background = Theme::BG_CARD,
                                                                     .lines = 12,
                                                                     .pad_x = 8,
                                                                     .pad_y = 8,
                                                                     .ring = false,
                                                                     .scrollbar = true});
    pane->resize(480, 320);
    return pane;
}

// What a plain text edit holds: its text as it stands, each block break a line feed (QPlainTextEdit::toPlainText would
// also write U+00A0 as a space).
QString held(const QPlainTextEdit& edit) {
    return edit.document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

// About `length` characters of prose in one line.
QString prose(qsizetype length) {
    QString text;
    for (int sentence = 0; text.size() < length; ++sentence) {
        text += QStringLiteral("The caf\u00e9 on the corner \u2014 number %1 \u2014 stayed open late. ").arg(sentence);
    }
    return text;
}

// Where the document's layout work is unbounded, the first block that is too long or holds too long a run without a
// break opportunity, as the line breaker finds them; empty when there is none.
QString unbounded_block(const QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (text.size() > SoftBreakLayout::BLOCK_LIMIT) {
            return QStringLiteral("block %1 holds %2 characters").arg(block.blockNumber()).arg(text.size());
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        qsizetype previous = 0;
        for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
            if (at - previous > SoftBreakLayout::RUN_LIMIT) {
                return QStringLiteral("block %1 holds a run of %2 characters without a break opportunity at %3")
                    .arg(block.blockNumber())
                    .arg(at - previous)
                    .arg(previous);
            }
            previous = at;
        }
    }
    return {};
}

// The document position of an offset into the pane's text: soft breaks are positions of the document only.
int position_of(const QTextDocument& document, qsizetype offset) {
    int position = static_cast<int>(offset);
    for (QTextBlock block = document.begin().next(); block.isValid() && block.position() - 1 < position;
         block = block.next()) {
        if (SoftBreakLayout::after_soft_break(block)) {
            ++position;
        }
    }
    return position;
}

// The offset into the pane's text of a document position.
qsizetype offset_of(const QTextDocument& document, int position) {
    qsizetype offset = position;
    for (QTextBlock block = document.begin().next(); block.isValid() && block.position() <= position;
         block = block.next()) {
        if (SoftBreakLayout::after_soft_break(block)) {
            --offset;
        }
    }
    return offset;
}

QString copied(ProseEdit& pane) {
    pane.copy();
    return QApplication::clipboard()->text();
}

enum class Way { Set, Result, Paste };

// Puts `text` into the pane the way the window does: whole (load), as a result replacing what the pane held in
// one edit, or pasted where the caret is.
void put(ProseEdit& pane, Way way, const QString& text) {
    switch (way) {
    case Way::Set:
        pane.set_text(text);
        break;
    case Way::Result:
        pane.replace_text(text);
        break;
    case Way::Paste:
        pane.moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(text);
        pane.paste();
        break;
    }
}

enum class Edit { Enter, EnterAtPieceStart, PasteLines, Type, BackspaceAtPieceStart, DeleteAcross, CopyAcross };

// A key as the keyboard sends it: the key and its modifiers.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Where the caret stands at a soft break: at the end of the piece before it, or at the start of the piece after it.
// Both are the same place in the text.
enum class Side { PieceEnd, PieceStart };

} // namespace

Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(Side)

class TestProseEditLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void text_comes_in_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Way>("way");
        QTest::addColumn<bool>("at_spaces"); // whether every soft break follows a space

        struct Text {
            const char* name;
            QString text;
            bool at_spaces;
        };
        const QString run = QString(300 * KIB, u'a');
        const QString word_run = QStringLiteral("word\u00A0").repeated(60 * KIB);
        const Text texts[] = {
            {"a run of a", run, false},
            {"a run of U+0000", QString(300 * KIB, QChar(0)), false},
            {"a run of U+FFFD", QString(300 * KIB, QChar(0xFFFD)), false},
            {"words joined by no-break spaces", word_run, false},
            {"a run of emoji, surrogate pairs", QStringLiteral("\U0001F600").repeated(100 * KIB), false},
            {"a run of letters with combining accents", QStringLiteral("e\u0301").repeated(100 * KIB), false},
            {"a long line of Han characters, a break opportunity after each",
             QStringLiteral("\u6587\u5B57\u3002").repeated(20 * KIB), false},
            {"a long run within paragraphs",
             prose(3000) + QStringLiteral("\n\n") + run + QStringLiteral(" ") + prose(3000) + QStringLiteral("\n"),
             false},
            {"prose in one line", prose(1024 * KIB), true},
            {"paragraphs of prose with long lines among them",
             (prose(20 * KIB) + QStringLiteral("\n") + prose(500) + QStringLiteral("\n\n")).repeated(8), true},
        };
        for (const Text& text : texts) {
            for (const auto& [way, name] :
                 {std::pair{Way::Set, "set"}, std::pair{Way::Result, "as a result"}, std::pair{Way::Paste, "pasted"}}) {
                QTest::addRow("%s, %s", text.name, name) << text.text << way << text.at_spaces;
            }
        }
    }

    void text_comes_in() {
        QFETCH(QString, text);
        QFETCH(Way, way);
        QFETCH(bool, at_spaces);
        const QString earlier = QStringLiteral("Earlier refined text.");
        auto pane = make_pane();
        pane->set_text(earlier);
        put(*pane, way, text);
        if (way == Way::Set) {
            // As QPlainTextEdit::setPlainText leaves a pane: nothing to undo, unmodified, the caret at the start.
            QVERIFY(!pane->document()->isUndoAvailable());
            QVERIFY(!pane->document()->isModified());
            QCOMPARE(pane->textCursor().position(), 0);
        }

        const QString bound = unbounded_block(*pane->document());
        QVERIFY2(bound.isEmpty(), qPrintable(bound));
        const QString expected = way == Way::Paste ? earlier + text : text;
        QVERIFY(pane->text() == expected);
        pane->selectAll();
        QVERIFY(copied(*pane) == expected);
        // Never inside a grapheme, and in prose only where a line may break anyway.
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
            if (SoftBreakLayout::after_soft_break(block)) {
                const QChar first = block.text().front();
                QVERIFY2(!first.isLowSurrogate() && !first.isMark(), qPrintable(QString::number(block.blockNumber())));
                if (at_spaces) {
                    QCOMPARE(block.previous().text().back(), u' ');
                }
            }
        }
        // Shown, the pane lays out what it shows.
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));

        if (way == Way::Set) {
            return;
        }
        pane->undo();
        QCOMPARE(pane->text(), earlier);
        pane->redo();
        QVERIFY(pane->text() == expected);
        QVERIFY2(unbounded_block(*pane->document()).isEmpty(), "after redo");
    }

    // Many random texts mixing what Qt's plain text functions would change with lines longer than the layout's
    // limits: each comes back as it went in, set, as a result and pasted, read whole, copied and in part.
    void random_texts_come_back_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QTest::addRow("seed %u", seed) << seed;
        }
    }

    void random_texts_come_back() {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        auto pane = make_pane();
        for (int round = 0; round < 5; ++round) {
            QByteArray bytes(random.bounded(1, 160), Qt::Uninitialized);
            for (char& byte : bytes) {
                byte = static_cast<char>(random.bounded(256));
            }
            const QString text = stovrin::test::pane_text(bytes);
            const qsizetype from = random.bounded(int(text.size()) + 1);
            const qsizetype to = from + random.bounded(int(text.size() - from) + 1);
            const QString wrong = stovrin::test::round_trip(*pane, text, from, to);
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("round %1 (%2 characters): %3").arg(round).arg(text.size()).arg(wrong)));
        }
    }

    void text_is_edited_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<qsizetype>("offset"); // where in the text, in characters
        QTest::addColumn<QString>("typed");    // typed or pasted there
        QTest::addColumn<QString>("expected"); // the text afterwards

        const QString run = QString(100 * KIB, u'a');
        // An offset well inside the third piece of the run, and one that is the start of a piece (found when the row
        // runs).
        const qsizetype inside = 2 * 1024 + 300;
        const auto with = [&](qsizetype at, qsizetype removed, const QString& inserted) {
            return QString(run).replace(at, removed, inserted);
        };
        QTest::newRow("Enter inside the run")
            << Edit::Enter << inside << QString() << with(inside, 0, QStringLiteral("\n"));
        QTest::newRow("Enter where a piece starts")
            << Edit::EnterAtPieceStart << qsizetype(-1) << QString() << QString();
        QTest::newRow("lines pasted inside the run") << Edit::PasteLines << inside << QStringLiteral("one\ntwo\nthree")
                                                     << with(inside, 0, QStringLiteral("one\ntwo\nthree"));
        QTest::newRow("a long run typed inside the run")
            << Edit::Type << inside << QString(3000, u'b') << with(inside, 0, QString(3000, u'b'));
        QTest::newRow("Backspace where a piece starts")
            << Edit::BackspaceAtPieceStart << qsizetype(-1) << QString() << QString();
        QTest::newRow("a selection across a soft break deleted")
            << Edit::DeleteAcross << inside << QString() << with(inside, 2000, QString());
        QTest::newRow("a selection across a soft break copied")
            << Edit::CopyAcross << inside << QString() << QString(2000, u'a');
    }

    // At a soft break, keys act as a plain text edit holding the same text acts at the same place: the break is no
    // character to delete, to step over or to select. Each row is a key pressed with the caret on either side of the
    // first soft break of a long block, checked against a QPlainTextEdit of the default layout, which holds no soft
    // break: the text left, where the caret stands in it and what a copy of the selection gives.
    void keys_pass_over_soft_breaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Key>("key");
        QTest::addColumn<Side>("side");
        const struct {
            const char* name;
            QString text;
        } texts[] = {
            {"prose cut after a space", prose(3 * SoftBreakLayout::BLOCK_LIMIT / 2)},
            {"an unbroken run cut inside it", QString(3 * SoftBreakLayout::RUN_LIMIT, u'a')},
            {"words joined by no-break spaces", QStringLiteral("mot\u00A0").repeated(SoftBreakLayout::RUN_LIMIT)},
        };
        const struct {
            const char* name;
            Key key;
        } keys[] = {
            {"Backspace", {Qt::Key_Backspace, Qt::NoModifier}},
            {"Delete", {Qt::Key_Delete, Qt::NoModifier}},
            {"Ctrl+Backspace", {Qt::Key_Backspace, Qt::ControlModifier}},
            {"Ctrl+Delete", {Qt::Key_Delete, Qt::ControlModifier}},
            {"Left", {Qt::Key_Left, Qt::NoModifier}},
            {"Right", {Qt::Key_Right, Qt::NoModifier}},
            {"Shift+Left", {Qt::Key_Left, Qt::ShiftModifier}},
            {"Shift+Right", {Qt::Key_Right, Qt::ShiftModifier}},
            {"Ctrl+Left", {Qt::Key_Left, Qt::ControlModifier}},
            {"Ctrl+Right", {Qt::Key_Right, Qt::ControlModifier}},
            {"Ctrl+Shift+Left", {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier}},
            {"Ctrl+Shift+Right", {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier}},
        };
        for (const auto& text : texts) {
            for (const auto& key : keys) {
                for (const auto& [side, name] : {std::pair{Side::PieceEnd, "at the end of the piece before"},
                                                 std::pair{Side::PieceStart, "at the start of the piece after"}}) {
                    QTest::addRow("%s, %s %s", text.name, key.name, name) << text.text << key.key << side;
                }
            }
        }
    }

    void keys_pass_over_soft_breaks() {
        QFETCH(QString, text);
        QFETCH(Key, key);
        QFETCH(Side, side);
        auto pane = make_pane();
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        pane->set_text(text);
        QTextDocument& document = *pane->document();
        const QTextBlock piece = document.begin().next();
        QVERIFY(SoftBreakLayout::after_soft_break(piece));
        const qsizetype at = piece.position() - 1; // the break's offset in the text
        QTextCursor cursor(&document);
        cursor.setPosition(side == Side::PieceEnd ? piece.position() - 1 : piece.position());
        pane->setTextCursor(cursor);

        QPlainTextEdit reference;
        reference.resize(pane->size());
        reference.setPlainText(text);
        QTextCursor reference_cursor(reference.document());
        reference_cursor.setPosition(static_cast<int>(at));
        reference.setTextCursor(reference_cursor);

        QTest::keyClick(pane.get(), key.key, key.modifiers);
        QTest::keyClick(&reference, key.key, key.modifiers);
        QVERIFY(pane->text() == held(reference));
        QCOMPARE(offset_of(document, pane->textCursor().position()), qsizetype(reference.textCursor().position()));
        QCOMPARE(offset_of(document, pane->textCursor().anchor()), qsizetype(reference.textCursor().anchor()));
        if (reference.textCursor().hasSelection()) {
            QCOMPARE(copied(*pane), reference.textCursor().selectedText());
        }
    }

    void text_is_edited() {
        QFETCH(Edit, edit);
        QFETCH(qsizetype, offset);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const QString run = QString(100 * KIB, u'a');
        auto pane = make_pane();
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        pane->setFocus();
        pane->set_text(run);
        QTextDocument& document = *pane->document();

        QTextCursor cursor(&document);
        if (offset < 0) {
            // The start of the third piece.
            QTextBlock piece = document.begin().next().next();
            QVERIFY(SoftBreakLayout::after_soft_break(piece));
            cursor.setPosition(piece.position());
            offset = piece.position() - 2;
            // Backspace there deletes the character before the break, as if the break were not there.
            expected = edit == Edit::EnterAtPieceStart ? QString(run).insert(offset, u'\n')
                                                       : QString(run).remove(offset - 1, 1);
        } else {
            cursor.setPosition(position_of(document, offset));
        }
        if (edit == Edit::DeleteAcross || edit == Edit::CopyAcross) {
            cursor.setPosition(position_of(document, offset + 2000), QTextCursor::KeepAnchor);
            QVERIFY(SoftBreakLayout::has_soft_break(document, cursor.selectionStart(), cursor.selectionEnd()));
        }
        pane->setTextCursor(cursor);

        switch (edit) {
        case Edit::Enter:
        case Edit::EnterAtPieceStart:
            QTest::keyClick(pane.get(), Qt::Key_Return);
            break;
        case Edit::PasteLines:
            QApplication::clipboard()->setText(typed);
            pane->paste();
            break;
        case Edit::Type:
            QTest::keyClicks(pane.get(), typed);
            break;
        case Edit::BackspaceAtPieceStart:
            QTest::keyClick(pane.get(), Qt::Key_Backspace);
            break;
        case Edit::DeleteAcross:
            QTest::keyClick(pane.get(), Qt::Key_Delete);
            break;
        case Edit::CopyAcross:
            QCOMPARE(copied(*pane), expected);
            return;
        }
        QVERIFY(pane->text() == expected);
        const QString bound = unbounded_block(document);
        QVERIFY2(bound.isEmpty(), qPrintable(bound));
        // What the edit left is as plain as what came in: typed again, a line break stays a line break.
        pane->selectAll();
        QVERIFY(copied(*pane) == expected);
        if (edit != Edit::Type) {
            pane->undo();
            QVERIFY(pane->text() == run);
            pane->redo();
            QVERIFY(pane->text() == expected);
        }
    }
};

QTEST_MAIN(TestProseEditLines)
#include "test_prose_edit_lines.moc"
