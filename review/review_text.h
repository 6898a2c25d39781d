#pragma once

#include "base/cancellation.h"
#include "refine/refinement_result.h"

#include <QString>

#include <optional>
#include <vector>

namespace stovrin::review {

// One change of a refined text from the writer's, in a review's text: the words the refinement took out, then,
// right after them, the words it put in their place. One side may be empty (words only added, or only taken out).
// Offsets and lengths are in UTF-16 code units of the review's text.
struct Change {
    qsizetype at = 0;
    qsizetype removed = 0;
    qsizetype added = 0;

    qsizetype added_at() const { return at + removed; }
    qsizetype end() const { return at + removed + added; }
};

// What a review shows: a text that holds what both versions share once and both sides of every change, and the
// changes in the text's order. With every change taken it reads as the refined text; with every change left, as
// the writer's.
struct ReviewText {
    QString text;
    std::vector<Change> changes;
    // The refined text was compared whole with the writer's, not part by part: the writer had edited it.
    bool whole = false;
    // A comparison that passed its cost limit took what lies between the shared start and end as one change.
    bool gave_up = false;
};

// The refined text of `result` compared with the text it was made from, word by word: each part that is in with
// its own source slice, so that no change spans two parts, and the white space between the parts as shared text.
// When `pane` holds a text that differs from the result's (the writer edited the refined text), that text is
// compared whole with the sources joined as the result joins its parts, so that every edit of the writer's is
// kept when every change is taken. Runs on a worker; between parts it gives up, with an empty review, once `stop`
// is cancelled.
ReviewText compare_result(const refine::Result& result, const std::optional<QString>& pane,
                          const base::Cancellation& stop);

// Builds a review's text run by run, in the text's order.
class ReviewTextBuilder final {
public:
    // Text that both versions hold.
    void shared(QStringView text);
    // A change from `removed` to `added`; nothing when both are empty.
    void change(QStringView removed, QStringView added);
    // The text built so far; the builder is empty afterwards.
    ReviewText take();

private:
    ReviewText _built;
};

} // namespace stovrin::review
