#include "widgets/soft_break_layout.h"

#include "text/white_space.h"

#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace stovrin::widgets {

namespace {

// The block format property that marks a block as starting after a soft break. Its value is unique to the break, so
// that a block that took its format from the block it was split off (as a block break typed or pasted inside that
// block does) is told apart: it has the value of the block before it.
constexpr int SOFT_BREAK = QTextFormat::UserProperty + 0x50f7;
// The block format property of a block that a line break other than LF comes before: a mark unique to the break, as
// for SOFT_BREAK, times LINE_KINDS plus the kind of line break (an index into LINE_BREAKS).
constexpr int LINE_BREAK = QTextFormat::UserProperty + 0x50f8;
constexpr int LINE_KINDS = 8;
// The line breaks that QTextCursor makes a block break of, LF (no property) first.
constexpr std::array<std::u16string_view, 6> LINE_BREAKS = {u"\n", u"\r\n", u"\r", u"\u2029", u"\uFDD0", u"\uFDD1"};

constexpr qsizetype RUN_PIECE = SoftBreakLayout::RUN_LIMIT / 2;
constexpr qsizetype BLOCK_PIECE = SoftBreakLayout::BLOCK_LIMIT / 2;
// How far back from where an unbroken run has to be cut a better place for the cut is looked for.
constexpr qsizetype CUT_WINDOW = 64;

int mark_of(const QTextBlock& block) {
    return block.blockFormat().intProperty(SOFT_BREAK);
}

int line_mark_of(const QTextBlock& block) {
    return block.blockFormat().intProperty(LINE_BREAK);
}

// The line breaks of a text that a block break keeps in LINE_BREAK, all but LF, in order: the next of each of the
// characters that start one is looked for with QStringView::indexOf, which reads many characters at a time, and looked
// for again only once it has been passed, so that a text of any length is read in a moment.
class MarkedBreaks {
public:
    explicit MarkedBreaks(QStringView text) : _text(text) {}

    // The offset of the first of them from `from` on, or the text's size.
    qsizetype next(qsizetype from) {
        qsizetype first = _text.size();
        for (std::size_t i = 0; i < STARTS.size(); ++i) {
            if (_next[i] < from) {
                const qsizetype found = _text.indexOf(QChar(STARTS[i]), from);
                _next[i] = found < 0 ? _text.size() : found;
            }
            first = std::min(first, _next[i]);
        }
        return first;
    }

private:
    static constexpr std::array<char16_t, 4> STARTS = {u'\r', 0x2029, 0xFDD0, 0xFDD1};
    QStringView _text;
    std::array<qsizetype, 4> _next = {-1, -1, -1, -1};
};

// The kind (an index into LINE_BREAKS) and the length of the line break that starts at `text[at]`, one that
// MarkedBreaks found.
std::pair<int, qsizetype> marked_break_at(QStringView text, qsizetype at) {
    switch (text[at].unicode()) {
    case 0x2029:
        return {3, 1};
    case 0xFDD0:
        return {4, 1};
    case 0xFDD1:
        return {5, 1};
    default: // CR, with the LF after it or alone
        return at + 1 < text.size() && text[at + 1] == u'\n' ? std::pair<int, qsizetype>{1, 2}
                                                             : std::pair<int, qsizetype>{2, 1};
    }
}

// What the line layout makes of a character, as far as cutting is concerned.
enum class Kind : unsigned char {
    // White space after which a line may end: the program's breaking white space (text::is_break_space) but for the
    // information separators U+001C..U+001F, which the line breaker takes as control characters.
    Space,
    // Latin letters, digits, control characters other than white space, and U+FFFD. No line may break between any
    // two of them (they are of the alphabetic, numeric and combining line-break classes) and each is a grapheme of
    // its own, so a run of them has no break opportunity, and may be cut anywhere, without asking the line breaker.
    Plain,
    Other,
};

constexpr std::array<Kind, 0x80> ASCII_KINDS = [] {
    std::array<Kind, 0x80> kinds{};
    for (char16_t c = 0; c < 0x80; ++c) {
        const bool space = text::is_break_space(c) && !(c >= 0x1C && c <= 0x1F);
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c < 0x20 || c == 0x7F;
        kinds[c] = space ? Kind::Space : plain ? Kind::Plain : Kind::Other;
    }
    return kinds;
}();

Kind wide_kind_of(char16_t c) {
    if (c >= 0xC0 && c <= 0x24F) {
        return c == 0xD7 || c == 0xF7 ? Kind::Other : Kind::Plain;
    }
    // The replacement character, of the alphabetic class too, stands for each character that a reply could not hold:
    // a long run of it is as likely as a long run of the control characters it replaces.
    if (c == 0xFFFD) {
        return Kind::Plain;
    }
    return text::is_break_space(c) ? Kind::Space : Kind::Other;
}

// Inline for the loops over whole blocks.
inline Kind kind_of(char16_t c) {
    return c < 0x80 ? ASCII_KINDS[c] : wide_kind_of(c);
}

// Calls `take(at)`, in increasing order, for the offsets in `text` before which a line may break: the end of each run
// of breaking spaces, and the break opportunities that the line breaker finds inside a word longer than `inner_from`.
// A word longer than BLOCK_LIMIT is taken as unbroken, and is not searched: it is cut anyway, and searching it
// would cost as much as laying it out.
template <typename Take> void for_each_opportunity(QStringView text, qsizetype inner_from, Take&& take) {
    const char16_t* const chars = text.utf16();
    const qsizetype length = text.size();
    qsizetype at = 0;
    while (at < length) {
        if (kind_of(chars[at]) == Kind::Space) {
            while (at < length && kind_of(chars[at]) == Kind::Space) {
                ++at;
            }
            if (at < length) {
                take(at);
            }
            continue;
        }
        const qsizetype word = at;
        bool plain = true;
        for (; at < length; ++at) {
            const Kind kind = kind_of(chars[at]);
            if (kind == Kind::Space) {
                break;
            }
            plain = plain && kind == Kind::Plain;
        }
        const qsizetype word_length = at - word;
        if (plain || word_length <= inner_from || word_length > SoftBreakLayout::BLOCK_LIMIT) {
            continue;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.sliced(word, word_length));
        for (qsizetype inner = finder.toNextBoundary(); inner > 0 && inner < word_length;
             inner = finder.toNextBoundary()) {
            take(word + inner);
        }
    }
}

bool needs_cuts(QStringView text) {
    if (text.size() > SoftBreakLayout::BLOCK_LIMIT) {
        return true;
    }
    if (text.size() <= SoftBreakLayout::RUN_LIMIT) {
        return false;
    }
    qsizetype previous = 0;
    bool long_run = false;
    for_each_opportunity(text, SoftBreakLayout::RUN_LIMIT, [&](qsizetype at) {
        long_run = long_run || at - previous > SoftBreakLayout::RUN_LIMIT;
        previous = at;
    });
    return long_run || text.size() - previous > SoftBreakLayout::RUN_LIMIT;
}

// Where to cut an unbroken run that must be cut by `target`: an offset after `after` and at most `target`, at a
// break opportunity or else a grapheme boundary shortly before `target` where there is one, and never inside a
// surrogate pair.
qsizetype cut_near(QStringView text, qsizetype after, qsizetype target) {
    if (kind_of(text[target - 1].unicode()) == Kind::Plain && kind_of(text[target].unicode()) == Kind::Plain) {
        return target;
    }
    const qsizetype from = std::max(after + 1, target - CUT_WINDOW);
    // With a character on either side of the offsets looked at, for the breakers' context.
    const QStringView window = text.sliced(from - 1, target - from + 2);
    for (const QTextBoundaryFinder::BoundaryType type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        QTextBoundaryFinder finder(type, window);
        finder.setPosition(window.size() - 1);
        const qsizetype at = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        if (at >= 1) {
            return from - 1 + at;
        }
    }
    return QChar::isHighSurrogate(text[target - 1].unicode()) && QChar::isLowSurrogate(text[target].unicode())
               ? target - 1
               : target;
}

} // namespace

SoftBreakLayout::SoftBreakLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

std::vector<qsizetype> SoftBreakLayout::cuts(QStringView block) {
    std::vector<qsizetype> cuts;
    if (!needs_cuts(block)) {
        return cuts;
    }
    // Each piece ends at a break opportunity once it would grow past BLOCK_PIECE, and a run with no opportunity
    // for more than RUN_PIECE is cut where cut_near says.
    qsizetype piece = 0;    // where the piece under way begins
    qsizetype previous = 0; // its last opportunity, or its start
    const auto cut = [&](qsizetype at) {
        cuts.push_back(at);
        piece = previous = at;
    };
    const auto take = [&](qsizetype at) {
        while (at - previous > RUN_PIECE) {
            if (previous > piece && previous + RUN_PIECE - piece > BLOCK_PIECE) {
                cut(previous);
            }
            cut(cut_near(block, previous, previous + RUN_PIECE));
        }
        if (at - piece > BLOCK_PIECE && previous > piece) {
            cut(previous);
        }
        previous = at;
    };
    for_each_opportunity(block, RUN_PIECE, take);
    take(block.size());
    return cuts;
}

bool SoftBreakLayout::after_soft_break(const QTextBlock& block) {
    return block.isValid() && block.position() > 0 && mark_of(block) != 0;
}

namespace {

// From `block` on, the first block that a soft break comes before, where that break lies before `to`; an invalid
// block when there is none. The break before a block is the character before its first.
QTextBlock next_soft_break(QTextBlock block, qsizetype to) {
    for (; block.isValid() && block.position() - 1 < to; block = block.next()) {
        if (SoftBreakLayout::after_soft_break(block)) {
            return block;
        }
    }
    return {};
}

} // namespace

QStringView SoftBreakLayout::break_before(const QTextBlock& block) {
    if (!block.isValid() || block.position() == 0) {
        return {};
    }
    const QTextBlockFormat format = block.blockFormat();
    if (format.intProperty(SOFT_BREAK) != 0) {
        return {};
    }
    const int kind = format.intProperty(LINE_BREAK) % LINE_KINDS;
    return kind > 0 && kind < int(LINE_BREAKS.size()) ? LINE_BREAKS[std::size_t(kind)] : LINE_BREAKS[0];
}

bool SoftBreakLayout::soft_break_in_word(const QTextBlock& block) {
    if (!after_soft_break(block)) {
        return false;
    }
    constexpr qsizetype SIDE = 16;
    const QString before = block.previous().text().right(SIDE);
    const QString after = block.text().left(SIDE);
    if (before.isEmpty() || after.isEmpty()) {
        return false;
    }
    const QString joined = before + after;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, joined);
    finder.setPosition(before.size());
    return !finder.isAtBoundary();
}

QString SoftBreakLayout::text(const QTextDocument& document, int from, int to) {
    QString text;
    QTextBlock block = document.findBlock(from);
    if (!block.isValid() || to <= from) {
        return text;
    }
    text.reserve(to - from);
    for (; block.isValid(); block = block.next()) {
        const int start = block.position();
        if (start > from) {
            // The block break before this block lies at start - 1.
            if (start - 1 >= to) {
                break;
            }
            text.append(break_before(block));
        }
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + block.length() - 1) - start;
        if (end > begin) {
            const QString held = block.text();
            text.append(QStringView(held).sliced(begin, end - begin));
        }
    }
    return text;
}

QString SoftBreakLayout::text(const QTextDocument& document) {
    return text(document, 0, document.characterCount() - 1);
}

qsizetype SoftBreakLayout::offset_at(const QTextDocument& document, int position) {
    const int last = document.characterCount() - 1;
    position = std::clamp(position, 0, last);
    qsizetype offset = position;
    for (QTextBlock block = document.begin().next(); block.isValid() && block.position() <= position;
         block = block.next()) {
        offset += break_before(block).size() - 1;
    }
    return offset;
}

int SoftBreakLayout::position_at(const QTextDocument& document, qsizetype offset) {
    qsizetype start = 0; // the offset of the block's start
    for (QTextBlock block = document.begin(); block.isValid();) {
        if (offset <= start) {
            return block.position();
        }
        const qsizetype length = block.length() - 1;
        const QTextBlock next = block.next();
        if (offset < start + length || !next.isValid()) {
            return block.position() + int(std::min(offset - start, length));
        }
        const QStringView line_break = break_before(next);
        if (offset == start + length && !line_break.isEmpty()) {
            return block.position() + int(length);
        }
        start += length + line_break.size();
        if (offset < start) {
            return next.position() - 1; // inside a CR LF
        }
        block = next;
    }
    return 0;
}

bool SoftBreakLayout::has_soft_break(const QTextDocument& document, int from, int to) {
    return next_soft_break(document.findBlock(from).next(), to).isValid();
}

void SoftBreakLayout::insert_text(QTextCursor& cursor, const QString& text) {
    cursor.beginEditBlock();
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
    }
    QTextBlockFormat format = cursor.blockFormat();
    format.clearProperty(SOFT_BREAK);
    format.clearProperty(LINE_BREAK);
    // QTextCursor::insertText makes a block break of each LF as it should: only the other line breaks are put in one
    // by one. The block breaks that it makes copy the format of the block they are made in, marks and all, which
    // _reshape then takes off.
    const QStringView whole(text);
    MarkedBreaks marked(whole);
    qsizetype piece = 0;
    for (qsizetype at = marked.next(0); at < whole.size(); at = marked.next(piece)) {
        const auto [kind, length] = marked_break_at(whole, at);
        if (at > piece) {
            cursor.insertText(whole.sliced(piece, at - piece).toString());
        }
        QTextBlockFormat line = format;
        line.setProperty(LINE_BREAK, _next_mark() * LINE_KINDS + kind);
        cursor.insertBlock(line);
        piece = at + length;
    }
    if (piece == 0) {
        cursor.insertText(text);
    } else if (piece < whole.size()) {
        cursor.insertText(whole.sliced(piece).toString());
    }
    cursor.endEditBlock();
}

int SoftBreakLayout::_next_mark() {
    // Marks only need to differ from their neighbours'; past the largest that LINE_BREAK can hold they start again.
    _last_mark = _last_mark < std::numeric_limits<int>::max() / LINE_KINDS - 1 ? _last_mark + 1 : 1;
    return _last_mark;
}

QRectF SoftBreakLayout::blockBoundingRect(const QTextBlock& block) const {
    const int length = block.isValid() ? block.length() - 1 : 0;
    if (length > RUN_LIMIT && block.layout()->lineCount() == 0 && (length > BLOCK_LIMIT || needs_cuts(block.text()))) {
        return {};
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void SoftBreakLayout::documentChanged(int from, int removed, int added) {
    if (!_reshaping && _reshape(from, added)) {
        return;
    }
    if (_laying_out) {
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }
}

bool SoftBreakLayout::_reshape(int from, int added) {
    QTextDocument* doc = document();
    // Qt may report a range that reaches past the end of the document.
    QTextBlock block = doc->findBlock(from);
    QTextBlock last = doc->findBlock(from + added);
    if (!block.isValid()) {
        block = doc->lastBlock();
    }
    if (!last.isValid()) {
        last = doc->lastBlock();
    }
    // Where a block only copied the format of the block before it, the positions and the properties copied.
    std::vector<std::pair<int, std::vector<int>>> copies;
    int previous_mark = block.previous().isValid() ? mark_of(block.previous()) : 0;
    int previous_line = block.previous().isValid() ? line_mark_of(block.previous()) : 0;
    std::vector<std::pair<int, std::vector<qsizetype>>> to_cut;
    for (; block.isValid(); block = block.next()) {
        const int mark = mark_of(block);
        const int line = line_mark_of(block);
        std::vector<int> copied;
        if (mark != 0 && mark == previous_mark) {
            copied.push_back(SOFT_BREAK);
        }
        if (line != 0 && line == previous_line) {
            copied.push_back(LINE_BREAK);
        }
        if (!copied.empty()) {
            copies.emplace_back(block.position(), std::move(copied));
        }
        previous_mark = mark;
        previous_line = line;
        if (block.length() - 1 > RUN_LIMIT) {
            if (std::vector<qsizetype> at = cuts(block.text()); !at.empty()) {
                to_cut.emplace_back(block.position(), std::move(at));
            }
        }
        if (block == last) {
            break;
        }
    }
    if (copies.empty() && to_cut.empty()) {
        return false;
    }

    // One undo step with the change: undone together, the text is back as it was, cut as it was.
    const QScopedValueRollback<bool> reshaping(_reshaping, true);
    QTextCursor cursor(doc);
    cursor.joinPreviousEditBlock();
    for (const auto& [at, copied] : copies) {
        cursor.setPosition(at);
        QTextBlockFormat format = cursor.blockFormat();
        for (const int property : copied) {
            format.clearProperty(property);
        }
        cursor.setBlockFormat(format);
    }
    // From the end, so that the offsets still ahead stay where they were.
    for (auto cut_block = to_cut.rbegin(); cut_block != to_cut.rend(); ++cut_block) {
        for (auto at = cut_block->second.rbegin(); at != cut_block->second.rend(); ++at) {
            cursor.setPosition(cut_block->first + static_cast<int>(*at));
            QTextBlockFormat format = cursor.blockFormat();
            format.setProperty(SOFT_BREAK, _next_mark());
            // The line break before the block that is cut stays before its first piece.
            format.clearProperty(LINE_BREAK);
            cursor.insertBlock(format);
        }
    }
    // Ending the edit lays out the change and the cuts together.
    cursor.endEditBlock();
    return true;
}

} // namespace stovrin::widgets
