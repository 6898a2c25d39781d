#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace stovrin::text {

// One piece of a comparison of two UTF-8 texts, as byte ranges [begin, end) of each: text that both share, or a
// change from the `before` range to the `after` range (one of them may be empty: a deletion or an insertion).
struct DiffPiece {
    std::size_t before_begin = 0;
    std::size_t before_end = 0;
    std::size_t after_begin = 0;
    std::size_t after_end = 0;
    bool changed = false;
};

// A comparison: its pieces in order, such that the pieces' `before` ranges cover the first text and their `after`
// ranges the second, each end to end, and a shared piece's two ranges hold the same bytes.
struct Comparison {
    std::vector<DiffPiece> pieces;
    // The comparison passed its cost limit: the texts' differing middle is one change.
    bool gave_up = false;
};

// The default bound on the work of one comparison, in token comparisons.
inline constexpr std::size_t COMPARISON_COST_LIMIT = 50'000'000;

// Compares two texts by words, spaces, punctuation and line breaks, as a careful editor marks changes: a run of
// small edits separated only by spaces or a short shared word reads as one change; line breaks and paragraph
// breaks are changes of their own, never folded into a word change; no change starts or ends inside a character
// or a grapheme cluster (combining marks, emoji sequences), and CJK text without spaces is compared character by
// character. Past `cost_limit` the comparison gives up and marks what lies between the shared start and end as
// one change.
Comparison compare_words(std::string_view before, std::string_view after,
                         std::size_t cost_limit = COMPARISON_COST_LIMIT);

// The text made of a comparison's pieces: each change's `after` text where `take_after` holds true for it (the
// changes counted in order, from 0) and its `before` text otherwise, or when `take_after` is shorter; the shared
// pieces as they are. All false gives `before` back, all true gives `after`.
std::string compose(std::string_view before, std::string_view after, const Comparison& comparison,
                    const std::vector<bool>& take_after);

} // namespace stovrin::text
