#include "widgets/word_counter.h"

#include "base/word_count.h"
#include "text/white_space.h"
#include "widgets/soft_break_layout.h"

#include <QTextBlock>
#include <QTextDocument>

#include <cstddef>
#include <numeric>

namespace stovrin::widgets {

WordCounter::WordCounter(QTextDocument* document) : QObject(document), _document(document) {
    // A document announces its changes only once it has a layout; a text pane gives it one, a bare document gets
    // the default one here.
    document->documentLayout();
    _recount_all();
    connect(document, &QTextDocument::contentsChange, this, &WordCounter::_on_contents_change);
}

qsizetype WordCounter::_count_block(const QTextBlock& block) {
    // The plain text differs from the blocks' texts only where base::count_words sees white space either way: it joins
    // the blocks with line breaks and writes U+2028 as a line break and U+00A0 as a space. The frame marks that it
    // also writes as line breaks never stand in a block: the cursor turns them into block breaks.
    const QString text = block.text();
    qsizetype words = base::count_words(text);
    // A soft break cuts a long block where the text has none, maybe inside a word (a long unbroken run, after a
    // hyphen, between two ideographs): a word that the previous block ends and this one goes on with is counted there.
    if (!text.isEmpty() && !text::is_white_space(text.front().unicode()) &&
        widgets::SoftBreakLayout::after_soft_break(block)) {
        const int before = block.position() - 2; // the last character of the previous block, if it has one
        if (before >= 0 && block.previous().length() > 1 &&
            !text::is_white_space(block.document()->characterAt(before).unicode())) {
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
        // The block after the change kept its text, but after a soft break its count depends on how the block before
        // it now ends.
        if (block.isValid() && widgets::SoftBreakLayout::after_soft_break(block)) {
            qsizetype& kept = _blocks[static_cast<std::size_t>(last + 1)];
            const qsizetype words = _count_block(block);
            _total += words - kept;
            kept = words;
        }
    }
    if (_total != before) {
        Q_EMIT count_changed(_total);
    }
}

} // namespace stovrin::widgets
