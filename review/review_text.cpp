/*
 * Turns a refinement result into review text by one of two routes: an edited pane is compared in
 * one go with the joined sources, otherwise each part is compared on its own. Both routes feed
 * UTF-8 word differences through add_comparison into a builder that holds UTF-16. The builder only
 * appends, so offsets recorded for earlier changes stay valid as later pieces arrive.
 */
#include "review/review_text.h"

#include "text/text_parts.h"
#include "text/word_diff.h"

#include <string>
#include <string_view>

namespace stovrin::review {
namespace {

// `begin` and `end` are byte offsets into UTF-8 and must fall between characters, since fromUtf8
// replaces a broken sequence.
QString utf16(std::string_view text, std::size_t begin, std::size_t end) {
    return QString::fromUtf8(text.data() + begin, static_cast<qsizetype>(end - begin));
}

// Adds the comparison of `before` with `after` to `out`; returns whether it passed its cost limit.
bool add_comparison(ReviewTextBuilder& out, std::string_view before, std::string_view after) {
    const text::Comparison comparison = text::compare_words(before, after);
    for (const text::DiffPiece& piece : comparison.pieces) {
        if (piece.changed) {
            out.change(utf16(before, piece.before_begin, piece.before_end),
                       utf16(after, piece.after_begin, piece.after_end));
        } else {
            out.shared(utf16(after, piece.after_begin, piece.after_end));
        }
    }
    return comparison.gave_up;
}

// The parts' sources, or their refined texts, joined as Result::text joins them.
std::string joined(const refine::Result& result, std::string refine::RefinedPart::*side) {
    std::vector<text::TextPart> slices;
    std::vector<std::string> texts;
    slices.reserve(result.parts.size() + 1);
    texts.reserve(result.parts.size());
    for (const refine::RefinedPart& part : result.parts) {
        // Separators are the same for both sides, so the joined source and refined texts differ
        // only inside the parts.
        slices.push_back({part.source, part.separator});
        texts.push_back(part.*side);
    }
    if (!result.covers_text()) {
        slices.push_back({});
    }
    return text::join_parts(result.leading, slices, texts);
}

} // namespace

void ReviewTextBuilder::shared(QStringView text) {
    _built.text.append(text);
}

void ReviewTextBuilder::change(QStringView removed, QStringView added) {
    if (removed.isEmpty() && added.isEmpty()) {
        return;
    }
    // The offset is recorded before either side is appended. With 10 units built, "very" to
    // "quite" gives at 10, removed 4, added 5, so added_at() is 14 and end() is 19.
    _built.changes.push_back({.at = _built.text.size(), .removed = removed.size(), .added = added.size()});
    _built.text.append(removed);
    _built.text.append(added);
}

ReviewText ReviewTextBuilder::take() {
    return std::exchange(_built, {});
}

ReviewText compare_result(const refine::Result& result, const std::optional<QString>& pane,
                          const base::Cancellation& stop) {
    ReviewTextBuilder out;
    if (pane) {
        const std::string edited = pane->toStdString();
        // A pane equal to the joined refined text falls through to the comparison by parts.
        if (edited != joined(result, &refine::RefinedPart::refined)) {
            const bool gave_up = add_comparison(out, joined(result, &refine::RefinedPart::source), edited);
            ReviewText review = out.take();
            review.whole = true;
            review.gave_up = gave_up;
            return review;
        }
    }
    bool gave_up = false;
    out.shared(QString::fromStdString(result.leading));
    const std::size_t parts = result.parts.size();
    for (std::size_t i = 0; i < parts; ++i) {
        if (stop.cancelled()) {
            return {};
        }
        const refine::RefinedPart& part = result.parts[i];
        // The call stands left of ||, because an earlier true would otherwise skip this part's
        // comparison and lose its text.
        gave_up = add_comparison(out, part.source, part.refined) || gave_up;
        // After the last part held, its separator only when the parts reach to the end of the text, as Result::text
        // has it.
        if (i + 1 < parts || result.covers_text()) {
            out.shared(QString::fromStdString(part.separator));
        }
    }
    ReviewText review = out.take();
    review.gave_up = gave_up;
    return review;
}

} // namespace stovrin::review
