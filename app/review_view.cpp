#include "app/review_view.h"

#include "review/review.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTimerEvent>

#include <algorithm>

namespace stovrin {
namespace {

using review::Change;
using review::Choice;
using widgets::Theme;

// How long one slice of the work may hold the GUI thread, and the most text one insertion puts in.
constexpr qint64 SLICE_NS = 3'000'000;
constexpr qsizetype LONGEST_INSERT = 16 * 1024;

// Words that the text leaves out: struck through.
QTextCharFormat left_out(const char* colour) {
    QTextCharFormat format;
    format.setFontStrikeOut(true);
    format.setForeground(Theme::color(colour));
    return format;
}

// Words that differ from the other version and are in the text: underlined.
QTextCharFormat kept_in(const char* colour, bool coloured_text) {
    QTextCharFormat format;
    format.setFontUnderline(true);
    format.setUnderlineColor(Theme::color(colour));
    if (coloured_text) {
        format.setForeground(Theme::color(colour));
    }
    return format;
}

// The marks of the words a change takes out and of those it puts in, for its choice.
QTextCharFormat removed_format(Choice choice) {
    switch (choice) {
    case Choice::Open:
        return left_out(Theme::ERROR_MUTED);
    case Choice::Taken:
        return left_out(Theme::FG_DIM);
    case Choice::Left:
        return kept_in(Theme::FG_DIM, false);
    }
    return {};
}

QTextCharFormat added_format(Choice choice) {
    switch (choice) {
    case Choice::Open:
        return kept_in(Theme::ACCENT, true);
    case Choice::Taken:
        return kept_in(Theme::FG_DIM, false);
    case Choice::Left:
        return left_out(Theme::FG_DIM);
    }
    return {};
}

// Where one insertion that starts at `from` ends, short of `end`: within LONGEST_INSERT, never between the halves of
// a surrogate pair, and right after a carriage return, which the document would otherwise take together with a line
// feed after it as one block break, so that the document would hold a character less than the text.
qsizetype insert_end(const QString& text, qsizetype from, qsizetype end) {
    qsizetype to = std::min(end, from + LONGEST_INSERT);
    if (to < end && text[to - 1].isHighSurrogate()) {
        --to;
    }
    const qsizetype cr = QStringView(text).sliced(from, to - from).indexOf(u'\r');
    return cr >= 0 ? from + cr + 1 : to;
}

} // namespace

ReviewView::ReviewView(widgets::ProseEdit* pane, QObject* parent) : QObject(parent), _pane(pane) {}

ReviewView::~ReviewView() {
    close();
}

void ReviewView::hold() {
    if (_held) {
        return;
    }
    _held = true;
    _own = _pane->document();
    _own_cursor = _pane->textCursor();
    _own_scroll = _pane->verticalScrollBar()->value();
    _own_read_only = _pane->isReadOnly();
    _pane->setReadOnly(true);
    _pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void ReviewView::show(const review::Review* review) {
    if (_review != nullptr) {
        close();
    }
    hold();
    _review = review;
    _document = new QTextDocument(this);
    _document->setDocumentLayout(new widgets::SoftBreakLayout(_document));
    _document->setUndoRedoEnabled(false);
    _document->setDefaultFont(_own->defaultFont());
    _document->setDefaultTextOption(_own->defaultTextOption());
    _document->setDocumentMargin(_own->documentMargin());
    _built = 0;
    _next_change = 0;
    _marked.assign(review->changes().size(), Choice::Open);
    _dirty_first = _dirty_last = -1;
    _counted_blocks = -1;
    _work.start(0, this);
}

void ReviewView::close() {
    _work.stop();
    if (!_held) {
        return;
    }
    if (_pane != nullptr) {
        if (_shown) {
            _pane->setExtraSelections({});
            _pane->setDocument(_own);
            _pane->setTextCursor(_own_cursor);
            _pane->verticalScrollBar()->setValue(_own_scroll);
        }
        _pane->setReadOnly(_own_read_only);
    }
    _held = false;
    _shown = false;
    _review = nullptr;
    _own_cursor = QTextCursor();
    delete _document;
    _soft_breaks.clear();
    _marked.clear();
}

bool ReviewView::settled() const {
    return _shown && _dirty_first < 0;
}

void ReviewView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != _work.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    _step();
}

void ReviewView::_step() {
    if (_review == nullptr) {
        _work.stop();
        return;
    }
    if (!_shown) {
        _build_slice();
        return;
    }
    _restyle_slice();
    if (_dirty_first < 0) {
        _work.stop();
    }
}

void ReviewView::_build_slice() {
    const QString& text = _review->text();
    const std::vector<Change>& changes = _review->changes();
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(_document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    while (_built < text.size() && clock.nsecsElapsed() < SLICE_NS) {
        while (_next_change < changes.size() && changes[_next_change].end() <= _built) {
            ++_next_change;
        }
        qsizetype end = text.size();
        QTextCharFormat format;
        if (_next_change < changes.size()) {
            const Change& change = changes[_next_change];
            const Choice choice = _review->choice(static_cast<int>(_next_change));
            if (_built < change.at) {
                end = change.at;
            } else if (_built < change.added_at()) {
                end = change.added_at();
                format = removed_format(choice);
            } else {
                end = change.end();
                format = added_format(choice);
            }
        }
        end = insert_end(text, _built, end);
        cursor.insertText(text.sliced(_built, end - _built), format);
        _built = end;
    }
    cursor.endEditBlock();
    if (_built == text.size()) {
        _put_in();
    }
}

void ReviewView::_put_in() {
    _count_soft_breaks();
    _pane->setDocument(_document);
    _shown = true;
    show_current();
    Q_EMIT shown();
}

void ReviewView::restyle(int first, int last) {
    if (_review == nullptr || first > last) {
        return;
    }
    _dirty_first = _dirty_first < 0 ? first : std::min(_dirty_first, first);
    _dirty_last = std::max(_dirty_last, last);
    if (!_shown) {
        return;
    }
    // The changes on screen first, so that a decision on every change shows where the writer looks at once.
    const std::vector<Change>& changes = _review->changes();
    const int top = _pane->cursorForPosition(_pane->viewport()->rect().topLeft()).position();
    const int bottom = _pane->cursorForPosition(_pane->viewport()->rect().bottomRight()).position();
    const qsizetype from = _offset_of(top);
    const qsizetype to = _offset_of(bottom);
    auto seen = std::partition_point(changes.begin(), changes.end(), [&](const Change& c) { return c.end() <= from; });
    QTextCursor batch(_document);
    batch.beginEditBlock();
    for (; seen != changes.end() && seen->at <= to; ++seen) {
        _restyle_one(static_cast<int>(seen - changes.begin()));
    }
    batch.endEditBlock();
    _work.start(0, this);
}

void ReviewView::_restyle_slice() {
    QElapsedTimer clock;
    clock.start();
    QTextCursor batch(_document);
    batch.beginEditBlock();
    while (_dirty_first >= 0 && _dirty_first <= _dirty_last && clock.nsecsElapsed() < SLICE_NS) {
        _restyle_one(_dirty_first++);
    }
    batch.endEditBlock();
    if (_dirty_first > _dirty_last) {
        _dirty_first = _dirty_last = -1;
    }
}

void ReviewView::_restyle_one(int index) {
    const Choice choice = _review->choice(index);
    Choice& marked = _marked[static_cast<std::size_t>(index)];
    if (marked == choice) {
        return;
    }
    marked = choice;
    const Change& change = _review->changes()[static_cast<std::size_t>(index)];
    QTextCursor cursor(_document);
    const auto mark = [&](qsizetype from, qsizetype length, const QTextCharFormat& format) {
        if (length == 0) {
            return;
        }
        cursor.setPosition(position_of(from));
        cursor.setPosition(position_of(from + length - 1) + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    };
    mark(change.at, change.removed, removed_format(choice));
    mark(change.added_at(), change.added, added_format(choice));
}

void ReviewView::show_current() {
    if (!_shown) {
        return;
    }
    const int index = _review->current();
    if (index < 0) {
        _pane->setExtraSelections({});
        return;
    }
    const Change& change = _review->changes()[static_cast<std::size_t>(index)];
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = QTextCursor(_document);
    highlight.cursor.setPosition(position_of(change.at));
    highlight.cursor.setPosition(position_of(change.end() - 1) + 1, QTextCursor::KeepAnchor);
    highlight.format.setBackground(Theme::color(Theme::BG_CURRENT));
    _pane->setExtraSelections({highlight});
    // The end, then the start: the whole change where it fits on screen, its start where it does not.
    QTextCursor caret(_document);
    caret.setPosition(highlight.cursor.selectionEnd());
    _pane->setTextCursor(caret);
    _pane->ensureCursorVisible();
    caret.setPosition(highlight.cursor.selectionStart());
    _pane->setTextCursor(caret);
    _pane->ensureCursorVisible();
}

int ReviewView::position_of(qsizetype offset) const {
    _count_soft_breaks();
    const auto before = std::upper_bound(_soft_breaks.begin(), _soft_breaks.end(), offset) - _soft_breaks.begin();
    return static_cast<int>(offset + before);
}

qsizetype ReviewView::_offset_of(int position) const {
    _count_soft_breaks();
    // The soft breaks before `position`: the document holds the j-th (from 0) at its offset plus j.
    std::size_t low = 0;
    std::size_t high = _soft_breaks.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (_soft_breaks[middle] + static_cast<qsizetype>(middle) < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return position - static_cast<qsizetype>(low);
}

void ReviewView::_count_soft_breaks() const {
    if (_document == nullptr || _document->blockCount() == _counted_blocks) {
        return;
    }
    _soft_breaks.clear();
    for (QTextBlock block = _document->firstBlock().next(); block.isValid(); block = block.next()) {
        if (widgets::SoftBreakLayout::after_soft_break(block)) {
            _soft_breaks.push_back(block.position() - 1 - static_cast<qsizetype>(_soft_breaks.size()));
        }
    }
    _counted_blocks = _document->blockCount();
}

} // namespace stovrin
