#include "widgets/word_counter.h"

#include "base/word_count.h"
#include "text/white_space.h"
#include "widgets/soft_break_layout.h"

#include <QTextBlock>
#include <QTextDocument>

#include <cstddef>
#include <numeric>
#include <optional>

namespace stovrin::widgets {

WordCounter::WordCounter(QTextDocument* document) : QObject(document), _document(document) {
    // A document announces its changes only once it has a layout; a text pane gives it one, a bare document gets
    // the default one here.
    document->documentLayout();
    _recount_all();
    connect(document, &QTextDocument::contentsChange, this, &WordCounter::_on_contents_change);
}

namespace {

bool white(QChar c) {
    return text::is_white_space(c.unicode());
}

// The last character of the text before the break that comes before `block`; none at the start of the text.
std::optional<QChar> last_before(QTextBlock block) {
    for (; block.isValid() && block.position() > 0; block = block.previous()) {
        const QTextBlock previous = block.previous();
        if (previous.length() > 1) {
            return block.document()->characterAt(previous.position() + previous.length() - 2);
        }
        if (const QStringView line_break = widgets::SoftBreakLayout::break_before(previous); !line_break.isEmpty()) {
            return line_break.back();
        }
    }
    return std::nullopt;
}

// Whether the count of `block` depends on the text before it: a word can go on over the break before it, as over a
// soft break, which the text does not hold, or a U+FDD0 or U+FDD1, which are no white space.
bool joins_before(const QTextBlock& block) {
    const QStringView line_break = widgets::SoftBreakLayout::break_before(block);
    return widgets::SoftBreakLayout::after_soft_break(block) || (!line_break.isEmpty() && !white(line_break.front()));
}

} // namespace

qsizetype WordCounter::_count_block(const QTextBlock& block) {
    // The words of the text from the break before this block to its end, a word that goes on from before the break
    // counted where it starts. The text's block breaks are white space but for U+FDD0 and U+FDD1 (see
    // SoftBreakLayout), and a soft break cuts a long block where the text has none, maybe inside a word (a long
    // unbroken run, after a hyphen, between two ideographs).
    const QStringView line_break = widgets::SoftBreakLayout::break_before(block);
    const QString text = block.text();
    const bool break_is_text = !line_break.isEmpty() && !white(line_break.front());
    qsizetype words = break_is_text ? base::count_words(line_break.toString() + text) : base::count_words(text);
    const std::optional<QChar> first = !line_break.isEmpty() ? std::optional<QChar>(line_break.front())
                                       : !text.isEmpty()     ? std::optional<QChar>(text.front())
                                                             : std::nullopt;
    if (first && !white(*first) && joins_before(block)) {
        if (const std::optional<QChar> before = last_before(block); before && !white(*before)) {
            --words;
        }
    }
    return words;
}

void WordCounter::_recount_all() {
    _blocks.clear();
    _blocks.reserve(static_cast<std::size_t>(_document->blockCount()));
    for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
        _blocks.push_back(_count_block(block));
    }
    _total = std::accumulate(_blocks.begin(), _blocks.end(), qsizetype(0));
}

void WordCounter::_on_contents_change(int position, int /*removed*/, int added) {
    if (!_document) {
        return;
    }
    const qsizetype before = _total;
    // The blocks from the one holding `position` to the one holding the end of the added text are new or
    // changed; those outside kept their text and only moved. The change in the number of blocks tells how many
    // old blocks the range stood for. Qt may report a range wider than the change, even one that reaches past the
    // end of the document, so each end falls back to the last block.
    const auto number_at = [this](int at) {
        const QTextBlock block = _document->findBlock(at);
        return block.isValid() ? block.blockNumber() : _document->lastBlock().blockNumber();
    };
    const qsizetype first = number_at(position);
    const qsizetype last = number_at(position + added);
    const qsizetype grown = qsizetype(_document->blockCount()) - qsizetype(_blocks.size());
    const qsizetype old_last = last - grown;
    if (first > last || old_last < first || old_last >= qsizetype(_blocks.size())) {
        // A range that cannot stand for the change: count everything rather than keep a wrong sum.
        _recount_all();
    } else {
        const auto old_begin = _blocks.begin() + first;
        const auto old_end = _blocks.begin() + old_last + 1;
        _total -= std::accumulate(old_begin, old_end, qsizetype(0));
        if (grown > 0) {
            _blocks.insert(old_end, static_cast<std::size_t>(grown), 0);
        } else if (grown < 0) {
            _blocks.erase(old_end + grown, old_end);
        }
        QTextBlock block = _document->findBlockByNumber(static_cast<int>(first));
        for (qsizetype number = first; number <= last; ++number, block = block.next()) {
            const qsizetype words = _count_block(block);
            _blocks[static_cast<std::size_t>(number)] = words;
            _total += words;
        }
        // The blocks after the change kept their text, but where a word can go on over the break before one, its
        // count depends on how the text before it now ends: on the last block of the change, or, past empty pieces
        // of a soft-broken block, on one before.
        for (qsizetype number = last + 1; block.isValid() && joins_before(block); ++number, block = block.next()) {
            qsizetype& kept = _blocks[static_cast<std::size_t>(number)];
            const qsizetype words = _count_block(block);
            _total += words - kept;
            kept = words;
            if (block.length() > 1 || !widgets::SoftBreakLayout::break_before(block).isEmpty()) {
                break;
            }
        }
    }
    if (_total != before) {
        Q_EMIT count_changed(_total);
    }
}

} // namespace stovrin::widgets
