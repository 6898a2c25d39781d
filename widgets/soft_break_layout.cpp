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
#include <utility>

namespace stovrin::widgets {

namespace {

// The block format property that marks a block as starting after a soft break. Its value is unique to the break, so
// that a block that took its format from the block it was split off (as a block break typed or pasted inside that
// block does) is told apart: it has the value of the block before it.
constexpr int SOFT_BREAK = QTextFormat::UserProperty + 0x50f7;

constexpr qsizetype RUN_PIECE = SoftBreakLayout::RUN_LIMIT / 2;
constexpr qsizetype BLOCK_PIECE = SoftBreakLayout::BLOCK_LIMIT / 2;
// How far back from where an unbroken run has to be cut a better place for the cut is looked for.
constexpr qsizetype CUT_WINDOW = 64;

int mark_of(const QTextBlock& block) {
    return block.blockFormat().intProperty(SOFT_BREAK);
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

QString SoftBreakLayout::plain_text(const QTextDocument& document, QString text, int from) {
    const qsizetype to = from + text.size();
    QTextBlock block = next_soft_break(document.findBlock(from).next(), to);
    if (!block.isValid()) {
        return text;
    }
    QString plain;
    plain.reserve(text.size());
    qsizetype copied = 0;
    for (; block.isValid(); block = next_soft_break(block.next(), to)) {
        const qsizetype at = block.position() - 1 - from;
        plain.append(QStringView(text).sliced(copied, at - copied));
        copied = at + 1;
    }
    plain.append(QStringView(text).sliced(copied));
    return plain;
}

bool SoftBreakLayout::has_soft_break(const QTextDocument& document, int from, int to) {
    return next_soft_break(document.findBlock(from).next(), to).isValid();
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
    QPlainTextDocumentLayout::documentChanged(from, removed, added);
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
    std::vector<int> copies;
    std::vector<std::pair<int, std::vector<qsizetype>>> to_cut;
    int previous_mark = block.previous().isValid() ? mark_of(block.previous()) : 0;
    for (; block.isValid(); block = block.next()) {
        const int mark = mark_of(block);
        if (mark != 0 && mark == previous_mark) {
            copies.push_back(block.position());
        }
        previous_mark = mark;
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
    for (const int at : copies) {
        cursor.setPosition(at);
        QTextBlockFormat format = cursor.blockFormat();
        format.clearProperty(SOFT_BREAK);
        cursor.setBlockFormat(format);
    }
    // From the end, so that the offsets still ahead stay where they were.
    for (auto cut_block = to_cut.rbegin(); cut_block != to_cut.rend(); ++cut_block) {
        for (auto at = cut_block->second.rbegin(); at != cut_block->second.rend(); ++at) {
            cursor.setPosition(cut_block->first + static_cast<int>(*at));
            QTextBlockFormat format = cursor.blockFormat();
            format.setProperty(SOFT_BREAK, ++_last_mark);
            cursor.insertBlock(format);
        }
    }
    // Ending the edit lays out the change and the cuts together.
    cursor.endEditBlock();
    return true;
}

} // namespace stovrin::widgets
