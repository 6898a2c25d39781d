#include "widgets/prose_edit.h"

#include "widgets/accent_caret.h"
#include "widgets/flat_style.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>

namespace stovrin::widgets {

namespace {

// The first arg call fills %1 to %4 at once; each later one fills the lowest marker left, so
// pad_y, pad_x and the border must keep this order.
QString look_sheet(const ProseEdit::Look& look) {
    QString sheet = QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; selection-background-color: %3; "
                                   "selection-color: %4; padding: %5px %6px; border: %7; }")
                        .arg(QLatin1String(look.background), QLatin1String(look.text), QLatin1String(Theme::ACCENT),
                             QLatin1String(Theme::BG))
                        .arg(look.pad_y)
                        .arg(look.pad_x)
                        // The ring's place; its line is drawn in event(), on whole device pixels.
                        .arg(look.ring ? QStringLiteral("1px solid transparent") : QStringLiteral("none"));
    if (look.scrollbar) {
        sheet +=
            QStringLiteral(
                "QScrollBar:vertical { background: %1; width: 10px; margin: 10px 0 10px 0; border: none; }"
                "QScrollBar::handle:vertical { background: %2; min-height: 24px; border: none; }"
                "QScrollBar::handle:vertical:hover { background: %3; }"
                "QScrollBar::sub-line:vertical { background: %2; height: 10px; border: none; "
                "subcontrol-origin: margin; subcontrol-position: top; }"
                "QScrollBar::add-line:vertical { background: %2; height: 10px; border: none; "
                "subcontrol-origin: margin; subcontrol-position: bottom; }"
                "QScrollBar::sub-line:vertical:hover, QScrollBar::add-line:vertical:hover { background: %3; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
                .arg(QLatin1String(Theme::BG_CARD), QLatin1String(Theme::BG_INPUT), QLatin1String(Theme::ACCENT_DIM));
    }
    return sheet;
}

} // namespace

ProseEdit::ProseEdit(QWidget* parent, const Look& look)
    : QPlainTextEdit(parent), _lines(look.lines), _pad_y(look.pad_y), _ring(look.ring ? 1 : 0) {
    auto* text = new QTextDocument(this);
    text->setDocumentLayout(new widgets::SoftBreakLayout(text));
    setDocument(text);
    setFont(look.font->font());
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setCursorWidth(0); // the caret is drawn in paintEvent in the accent colour
    document()->setDocumentMargin(0);
    // The margin is a change of the root frame's format, which Undo would take back: the area starts with nothing
    // to undo.
    document()->clearUndoRedoStacks();
    setVerticalScrollBarPolicy(look.scrollbar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(look_sheet(look));

    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ProseEdit::_restart_blink);
    connect(this, &QPlainTextEdit::textChanged, this, &ProseEdit::_restart_blink);
}

// Padding and ring count twice, for top and bottom: 3 lines of 20 px with a pad_y of 6 and a ring
// give 3 * 20 + 2 * (6 + 1) = 74.
QSize ProseEdit::sizeHint() const {
    const int line = fontMetrics().lineSpacing();
    return {QPlainTextEdit::sizeHint().width(), _lines * line + 2 * (_pad_y + _ring)};
}

QSize ProseEdit::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), fontMetrics().lineSpacing() + 2 * (_pad_y + _ring)};
}

SoftBreakLayout& ProseEdit::_layout() const {
    return *static_cast<SoftBreakLayout*>(document()->documentLayout());
}

QString ProseEdit::text() const {
    return SoftBreakLayout::text(*document());
}

QString ProseEdit::selected_text() const {
    const QTextCursor selection = textCursor();
    return SoftBreakLayout::text(*document(), selection.selectionStart(), selection.selectionEnd());
}

void ProseEdit::set_text(const QString& text) {
    QPlainTextEdit::setPlainText(QString());
    if (text.isEmpty()) {
        return;
    }
    // Not through QPlainTextEdit::setPlainText: that selects the whole text before the edit that put it in has
    // ended, and so before a long block is cut; the selection has Qt look for the direction of the block's text,
    // which, for a block without a letter (of U+0000, say), reads all of it.
    QTextDocument* text_document = document();
    const bool undo = text_document->isUndoRedoEnabled();
    text_document->setUndoRedoEnabled(false);
    QTextCursor cursor(text_document);
    _layout().insert_text(cursor, text);
    text_document->setUndoRedoEnabled(undo);
    text_document->setModified(false);
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
}

void ProseEdit::replace_text(const QString& text) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    _layout().insert_text(cursor, text);
    cursor.endEditBlock();
}

QMimeData* ProseEdit::createMimeDataFromSelection() const {
    // The text alone: Qt's own forms of a selection write U+00A0 as a space and the line breaks as LF, and its rich
    // forms hold the soft breaks as paragraphs.
    auto* data = new QMimeData;
    data->setText(selected_text());
    return data;
}

void ProseEdit::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    _layout().insert_text(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

QColor ProseEdit::caret_color() const {
    return Theme::color(Theme::ACCENT);
}

// The caret goes on after the base class has painted the text, and is left out in a read-only area
// even when that has the focus.
void ProseEdit::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!_caret_on || !hasFocus() || isReadOnly()) {
        return;
    }
    QPainter painter(viewport());
    const QRect caret = cursorRect();
    widgets::draw_accent_caret(painter, caret.left(), caret.top(), caret.height());
}

bool ProseEdit::event(QEvent* event) {
    // The base class goes first, so that the style sheet's frame is painted before the ring's line
    // and cannot cover it.
    const bool handled = QPlainTextEdit::event(event);
    // The frame's paint, not the viewport's (that one comes through paintEvent).
    if (event->type() == QEvent::Paint && _ring != 0) {
        QPainter painter(this);
        widgets::draw_frame_line(painter, rect(), widgets::frame_line_color(hasFocus()));
    }
    return handled;
}

void ProseEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    _restart_blink();
}

void ProseEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    _blink.stop();
    // Together with stopping the timer this keeps the caret hidden until _restart_blink runs with
    // the focus back.
    _caret_on = false;
    viewport()->update();
}

void ProseEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && event->modifiers().testFlag(Qt::ControlModifier)) {
        const bool forward = key == Qt::Key_Tab && !event->modifiers().testFlag(Qt::ShiftModifier);
        // QPlainTextEdit's own focusNextPrevChild refuses to leave an editable area that keeps its tabs.
        QWidget::focusNextPrevChild(forward);
        event->accept();
        return;
    }
    // A soft break is a block break of the document and no character of the text: the keys that would delete it, or
    // stop the caret at it, act as if it were not there.
    const bool editable = !isReadOnly() && textInteractionFlags().testFlag(Qt::TextEditable);
    if (editable && !textCursor().hasSelection()) {
        if (event == QKeySequence::DeleteStartOfWord || event == QKeySequence::DeleteEndOfWord) {
            _delete_word(event == QKeySequence::DeleteEndOfWord);
            event->accept();
            return;
        }
        // QPlainTextEdit's own test for Backspace, which Shift leaves as it is.
        if (key == Qt::Key_Backspace && (event->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier) {
            _step_off_soft_breaks(false);
        } else if (event == QKeySequence::Delete) {
            _step_off_soft_breaks(true);
        }
    }
    const bool by_chars = event == QKeySequence::MoveToNextChar || event == QKeySequence::MoveToPreviousChar ||
                          event == QKeySequence::SelectNextChar || event == QKeySequence::SelectPreviousChar;
    const bool by_words = event == QKeySequence::MoveToNextWord || event == QKeySequence::MoveToPreviousWord ||
                          event == QKeySequence::SelectNextWord || event == QKeySequence::SelectPreviousWord;
    const bool selects = event == QKeySequence::SelectNextChar || event == QKeySequence::SelectPreviousChar ||
                         event == QKeySequence::SelectNextWord || event == QKeySequence::SelectPreviousWord;
    // A move that only takes a selection away is left as Qt makes it.
    if (!(by_chars || by_words) || (!selects && textCursor().hasSelection())) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // The key again, for as long as it stops at a soft break where the text has no place to stop; it takes two
    // presses at most to leave a block (one to its end, one over the break), so this ends.
    for (int presses = 2 * document()->blockCount() + 1; presses > 0; --presses) {
        const int from = textCursor().position();
        QPlainTextEdit::keyPressEvent(event);
        if (!_stopped_at_soft_break(from, textCursor().position(), by_words)) {
            break;
        }
    }
}

void ProseEdit::_step_off_soft_breaks(bool forward) {
    QTextCursor cursor = textCursor();
    const int start = cursor.position();
    for (;;) {
        const QTextBlock block = cursor.block();
        if (forward && cursor.atBlockEnd() && SoftBreakLayout::after_soft_break(block.next())) {
            cursor.setPosition(block.next().position());
        } else if (!forward && cursor.atBlockStart() && SoftBreakLayout::after_soft_break(block)) {
            cursor.setPosition(block.position() - 1);
        } else {
            break;
        }
    }
    if (cursor.position() != start) {
        setTextCursor(cursor);
    }
}

bool ProseEdit::_stopped_at_soft_break(int from, int to, bool by_words) const {
    if (from == to) {
        return false;
    }
    const QTextBlock block = document()->findBlock(to);
    const bool at_piece_start = to == block.position() && SoftBreakLayout::after_soft_break(block);
    const bool at_piece_end =
        to == block.position() + block.length() - 1 && SoftBreakLayout::after_soft_break(block.next());
    if (!at_piece_start && !at_piece_end) {
        return false;
    }
    // Only over the break: from one side of it to the other.
    if (std::abs(to - from) == 1 && (at_piece_start ? from == to - 1 : from == to + 1)) {
        return true;
    }
    return by_words && SoftBreakLayout::soft_break_in_word(at_piece_start ? block : block.next());
}

void ProseEdit::_delete_word(bool forward) {
    QTextCursor cursor = textCursor();
    const QTextCursor::MoveOperation step = forward ? QTextCursor::NextWord : QTextCursor::PreviousWord;
    for (int steps = 2 * document()->blockCount() + 1; steps > 0; --steps) {
        const int from = cursor.position();
        if (!cursor.movePosition(step, QTextCursor::KeepAnchor) ||
            !_stopped_at_soft_break(from, cursor.position(), true)) {
            break;
        }
    }
    cursor.removeSelectedText();
    setTextCursor(cursor);
}

void ProseEdit::timerEvent(QTimerEvent* event) {
    // The base class runs timers of its own, such as the one for scrolling during a drag
    // selection, and they must still reach it.
    if (event->timerId() != _blink.timerId()) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    _caret_on = !_caret_on;
    // Repaints just the caret's strip. The cursor width is 0, so the rectangle is widened by a
    // pixel on either side.
    viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
}

// An empty list tells the handlers to treat the drag as an ordinary one. Addresses that are not
// local are skipped, so a drag of one local file and one web address still counts as a file drag,
// with one path.
QStringList ProseEdit::_dropped_files(const QDropEvent* event) const {
    QStringList paths;
    const QMimeData* data = event->mimeData();
    if (!_file_drops || data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

// Returns false, with the event refused, when the source offers no copy, as with a move-only drag.
// The action is set explicitly and accepted with accept(), since acceptProposedAction() would
// bring back the source's proposal, which may be a move.
bool ProseEdit::_take_as_copy(QDropEvent* event) {
    if (!event->possibleActions().testFlag(Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void ProseEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (_dropped_files(event).isEmpty()) {
        QPlainTextEdit::dragEnterEvent(event);
        return;
    }
    _take_as_copy(event);
}

void ProseEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (_dropped_files(event).isEmpty()) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    _take_as_copy(event);
}

void ProseEdit::dropEvent(QDropEvent* event) {
    const QStringList paths = _dropped_files(event);
    if (paths.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    // The signal is sent only for a drop that was taken. The base class is not called for files,
    // so the text stays as it is.
    if (_take_as_copy(event)) {
        Q_EMIT files_dropped(paths);
    }
}

// Shows the caret at once and starts a full half-period, so it stays visible during steady typing.
// Without the focus it does nothing, so setting text in an unfocused area starts no timer.
void ProseEdit::_restart_blink() {
    if (!hasFocus()) {
        return;
    }
    _caret_on = true;
    // The flash time covers a whole on-and-off cycle: 1000 ms flips the caret every 500 ms. Where
    // the platform gives 0, the timer stops and the caret stays lit.
    const int half_period = QApplication::styleHints()->cursorFlashTime() / 2;
    if (half_period > 0) {
        _blink.start(half_period, this);
    } else {
        _blink.stop();
    }
    // The whole viewport, because the caret may have moved and its old place has to be cleared
    // too.
    viewport()->update();
}

} // namespace stovrin::widgets
