/*
 * Puts a review's document into the output pane in place of the pane's own, and keeps the marks on
 * its changes in step with the writer's choices. hold records the pane's state and makes it
 * read-only, show swaps the document in, and close undoes both. A decision goes through restyle,
 * which marks the changes on screen at once and leaves the rest to a timer that works through a
 * single range of waiting indices. Changes are given as offsets in the review's text while cursors
 * take document positions, so all cursor work goes through position_of and _offset_of, which allow
 * for the soft breaks.
 */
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

// How long one slice of the marks may hold the GUI thread.
constexpr qint64 SLICE_NS = 3'000'000;

} // namespace

ReviewView::ReviewView(widgets::ProseEdit* pane, QObject* parent) : QObject(parent), _pane(pane) {}

ReviewView::~ReviewView() {
    close();
}

// A second call must change nothing: it would record the read-only state set here as the pane's
// own, and close would then leave the pane locked.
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
    // This follows setReadOnly, which sets the interaction flags itself and would undo the
    // keyboard selection.
    _pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void ReviewView::show(const review::Review* review, ReviewDocument& made) {
    // An open review is closed first, so that hold records the pane's own document and not the
    // last review's.
    if (_review != nullptr) {
        close();
    }
    hold();
    _review = review;
    // Ownership passes from `made` to this object, which leaves `made` without a document; close
    // deletes it.
    _document = made.document.release();
    _document->setParent(this);
    _soft_breaks = std::move(made.soft_breaks);
    // The breaks that came with the document hold for this block count, so no recount is needed
    // until the count changes.
    _counted_blocks = _document->blockCount();
    // The document arrives with every change marked as undecided, so Open is what its marks show
    // now.
    _marked.assign(review->changes().size(), Choice::Open);
    _dirty_first = _dirty_last = -1;
    // Given to the pane, the document is laid out anew, as far as the pane shows it.
    static_cast<widgets::SoftBreakLayout*>(_document->documentLayout())->set_laying_out(true);
    _pane->setDocument(_document);
    _shown = true;
    show_current();
    Q_EMIT shown();
}

PaneLook ReviewView::look() const {
    const QTextDocument* own = _pane->document();
    // A font made anew from the description: a copy would share the pane's, whose glyphs the GUI thread caches in it.
    QFont font;
    font.fromString(own->defaultFont().toString());
    return {.font = font, .option = own->defaultTextOption(), .margin = own->documentMargin()};
}

void ReviewView::close() {
    _work.stop();
    if (!_held) {
        return;
    }
    // The pane can be gone already when the window is taken down; the rest of the state is cleared
    // all the same.
    if (_pane != nullptr) {
        if (_shown) {
            _pane->setExtraSelections({});
            // The saved cursor and scroll value belong to this document, so they are set only once
            // it is back in the pane.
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
    // The pane no longer shows the document by now. Deleting it sets the QPointer to null, and
    // where the pane was held but nothing shown, it deletes null, which does nothing.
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
    if (_review == nullptr) {
        _work.stop();
        return;
    }
    _restyle_slice();
    if (_dirty_first < 0) {
        _work.stop();
    }
}

void ReviewView::restyle(int first, int last) {
    if (_review == nullptr || first > last) {
        return;
    }
    // There is one range, widened to cover both: with 10 to 20 waiting, a call for 40 to 45 leaves
    // 10 to 45. Those between cost only a comparison in _restyle_one.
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
    // Changes stand in text order, so a binary search finds the first that ends after the top of
    // the view.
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
    // The clock is read between changes, so a slice can overrun by one change and by the layout
    // work at the end of the edit block.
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
        // The end is taken from the last character, plus one. For offsets 10 to 14 with a soft
        // break at 15 that gives 15, where position_of(15) would give 16 and take the break in.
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
    // A break at the offset itself counts as before it: with breaks at 5 and 9, offset 4 stays 4,
    // 5 becomes 6 and 9 becomes 11.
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
    // With breaks at 5 and 9, which the document holds at 5 and 10, positions 10 and 11 both give
    // offset 9.
    return position - static_cast<qsizetype>(low);
}

void ReviewView::_count_soft_breaks() const {
    if (_document == nullptr || _document->blockCount() == _counted_blocks) {
        return;
    }
    _soft_breaks.clear();
    for (QTextBlock block = _document->firstBlock().next(); block.isValid(); block = block.next()) {
        if (widgets::SoftBreakLayout::after_soft_break(block)) {
            // The break is the character before the block, less the breaks already found: a block
            // at 11 after one break gives 11 - 1 - 1 = 9.
            _soft_breaks.push_back(block.position() - 1 - static_cast<qsizetype>(_soft_breaks.size()));
        }
    }
    _counted_blocks = _document->blockCount();
}

} // namespace stovrin
