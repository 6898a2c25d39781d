/*
 * Words what the review shows and announces: the place and counts, a change reached, a decision,
 * its undoing and the status line. Nothing here changes the review; each text is made from its
 * state at the time of the call, so the texts for a decision or an undo must be asked for after it
 * is done. The words of a change pass through quoted, which shortens them and names white space
 * that could not be heard.
 */
#include "review/review_status.h"

#include "text/white_space.h"

namespace stovrin::review {
namespace {

// How much of a side an announcement quotes, and how much of it is looked at for that.
constexpr qsizetype QUOTED = 40;
// Bounds the work on a very long side to 160 characters, while leaving room for runs of white
// space that shrink to one space.
constexpr qsizetype LOOKED_AT = 4 * QUOTED;

// A carriage return before a line feed is not counted, so the pair makes one break, at the line
// feed.
bool is_line_break(QChar c, QChar next) {
    const char16_t u = c.unicode();
    return u == u'\n' || (u == u'\r' && next != u'\n') || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// Expects a side of white space only. Two breaks settle the answer, so counting stops there:
// "\r\n\r\n" is a paragraph break, "\r\n" a line break, and a tab, with no break, reads as a
// space.
QString named_space(QStringView side) {
    int breaks = 0;
    for (qsizetype i = 0; i < side.size() && breaks < 2; ++i) {
        breaks += is_line_break(side[i], i + 1 < side.size() ? side[i + 1] : QChar()) ? 1 : 0;
    }
    return breaks >= 2   ? QStringLiteral("a paragraph break")
           : breaks == 1 ? QStringLiteral("a line break")
                         : QStringLiteral("a space");
}

// The words of one side and what the change does with them, as "'a' becomes 'b'", "'b' added" or "'a' removed".
QString description(const Review& review, const Change& change) {
    const QStringView text(review.text());
    // An empty side comes out of quoted as "a space"; the tests for 0 below keep that out of the
    // text.
    const QString removed = quoted(text.sliced(change.at, change.removed));
    const QString added = quoted(text.sliced(change.added_at(), change.added));
    if (change.removed == 0) {
        return QStringLiteral("%1 added").arg(added);
    }
    if (change.added == 0) {
        return QStringLiteral("%1 removed").arg(removed);
    }
    // One arg call fills in both, since with chained calls a "%2" among the writer's own words
    // would be replaced too.
    return QStringLiteral("%1 becomes %2").arg(removed, added);
}

// What leaving a change keeps: "'a' stays", or for words only added "'b' stays out".
QString kept(const Review& review, const Change& change) {
    const QStringView text(review.text());
    if (change.removed == 0) {
        return QStringLiteral("%1 stays out").arg(quoted(text.sliced(change.added_at(), change.added)));
    }
    return QStringLiteral("%1 stays").arg(quoted(text.sliced(change.at, change.removed)));
}

// at() throws std::out_of_range for an index without a change; -1 turns into a huge number and
// throws as well.
const Change& change_at(const Review& review, int index) {
    return review.changes().at(static_cast<std::size_t>(index));
}

} // namespace

QString count_text(const Review& review) {
    if (review.count() == 0) {
        return QStringLiteral("No changes");
    }
    const QString place = QStringLiteral("Change %1 of %2").arg(review.current() + 1).arg(review.count());
    if (!review.decided()) {
        return place;
    }
    // Undecided changes are counted as taken: with 5 changes, one left and four open, this reads
    // "1 left, 4 taken".
    return place + QStringLiteral(" \u2014 %1 left, %2 taken").arg(review.left()).arg(review.taken());
}

// Trims the ends, turns each run of white space inside into one space and cuts the rest to QUOTED
// characters, with an ellipsis if anything was dropped. A side with nothing but white space is
// named instead, without quotation marks.
QString quoted(QStringView side) {
    qsizetype first = 0;
    while (first < side.size() && text::is_white_space(side[first].unicode())) {
        ++first;
    }
    if (first == side.size()) {
        return named_space(side);
    }
    qsizetype end = side.size();
    // Needs no lower bound: the character at `first` is not white space and ends the loop.
    while (text::is_white_space(side[end - 1].unicode())) {
        --end;
    }
    side = side.sliced(first, end - first);
    const QStringView looked_at = side.first(std::min(side.size(), LOOKED_AT));
    QString words;
    bool space = false;
    for (const QChar c : looked_at) {
        if (text::is_white_space(c.unicode())) {
            // A space is held back until another character follows, so a run at the end of what is
            // looked at adds none.
            space = !words.isEmpty();
            continue;
        }
        if (space) {
            words += u' ';
            space = false;
        }
        words += c;
    }
    // Short words can still be cut: ten letters, 200 spaces and ten more letters give only the
    // first ten within the 160 looked at. It is settled before truncating, which would hide the
    // first reason.
    const bool cut = words.size() > QUOTED || looked_at.size() < side.size();
    if (words.size() > QUOTED) {
        // A high surrogate in the last place would lose its other half, so the cut then falls one
        // unit earlier, at 39.
        words.truncate(words[QUOTED - 1].isHighSurrogate() ? QUOTED - 1 : QUOTED);
        // The cut may fall just after a space; the ellipsis is to follow a word.
        while (words.endsWith(u' ')) {
            words.chop(1);
        }
    }
    return QStringLiteral("'%1%2'").arg(words, cut ? QStringLiteral("\u2026") : QString());
}

QString reached_text(const Review& review, int index) {
    if (review.count() == 0) {
        return QStringLiteral("No changes to review");
    }
    const Change& change = change_at(review, index);
    const QString place = QStringLiteral("Change %1 of %2").arg(index + 1).arg(review.count());
    switch (review.choice(index)) {
    case Choice::Open:
        // An open change is announced without a state, by the return after the switch.
        break;
    case Choice::Taken:
        return place + QStringLiteral(", taken: ") + description(review, change);
    case Choice::Left:
        return place + QStringLiteral(", left: ") + kept(review, change);
    }
    return place + QStringLiteral(": ") + description(review, change);
}

QString decision_text(const Review& review, int index) {
    const Change& change = change_at(review, index);
    if (review.choice(index) == Choice::Left) {
        return QStringLiteral("Left: ") + kept(review, change);
    }
    // An Open choice would read as taken here too, so the decision must already be made.
    return QStringLiteral("Taken: ") + description(review, change);
}

QString all_text(Choice made) {
    return made == Choice::Left ? QStringLiteral("Left: every change") : QStringLiteral("Taken: every change");
}

QString undone_text(const Review& review, const Review::Undone& undone) {
    // Returns before the choice is looked up, since -1 stands for no change.
    if (undone.index < 0) {
        return undone.made == Choice::Left ? QStringLiteral("Undone: leaving every change")
                                           : QStringLiteral("Undone: taking every change");
    }
    // The choice is the one undo has put back: leaving the open change 2 of 5 and undoing it reads
    // "change 2 of 5 is open again".
    const Choice now = review.choice(undone.index);
    const QString state = now == Choice::Open   ? QStringLiteral("open")
                          : now == Choice::Left ? QStringLiteral("left")
                                                : QStringLiteral("taken");
    return QStringLiteral("Undone: change %1 of %2 is %3 again").arg(undone.index + 1).arg(review.count()).arg(state);
}

refine::StatusText comparing_status() {
    return {QStringLiteral("\U0001F50D  Comparing the refined text with yours\u2026"), refine::Tone::Accent};
}

refine::StatusText cancelled_status() {
    return {QStringLiteral("\u23F9  Review cancelled"), refine::Tone::Dim};
}

refine::StatusText finished_status(const Review& review) {
    return {QStringLiteral("\u2705  Review finished \u2014 %1 left, %2 taken").arg(review.left()).arg(review.taken()),
            refine::Tone::Success};
}

} // namespace stovrin::review
