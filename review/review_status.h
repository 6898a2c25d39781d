#pragma once

#include "refine/refinement_result.h"
#include "review/review.h"

#include <QString>
#include <QStringView>

namespace stovrin::review {

// The count in the refined text's header: "Change 3 of 12"; once the writer has taken or left any change, with how
// many are left and taken, "Change 3 of 12 — 3 left, 9 taken"; "No changes" when the texts read the same.
QString count_text(const Review& review);

// One side of a change as the announcements quote it: in single quotes, each run of white space as one space, cut
// after 40 characters with "…"; a side of white space alone is named "a paragraph break", "a line break" or "a
// space".
QString quoted(QStringView side);

// What reaching change `index` tells: "Change 3 of 12: 'walked slowly along' becomes 'strolled down'", "Change 4 of
// 12: 'quietly' added", "Change 5 of 12: 'very' removed"; a decided change says so: "Change 3 of 12, taken: …",
// "Change 3 of 12, left: 'walked slowly along' stays" ("… 'quietly' stays out" for words only added). With no
// changes, "No changes to review".
QString reached_text(const Review& review, int index);
// What deciding change `index` did: "Taken: 'walked slowly along' becomes 'strolled down'", "Left: 'walked slowly
// along' stays", "Left: 'quietly' stays out".
QString decision_text(const Review& review, int index);
// What deciding every change did: "Taken: every change", "Left: every change".
QString all_text(Choice made);
// What an undo did: "Undone: change 3 of 12 is open again" (or "… taken again", "… left again"), "Undone: taking
// every change", "Undone: leaving every change".
QString undone_text(const Review& review, const Review::Undone& undone);

// The status while the texts are compared: "🔍  Comparing the refined text with yours…".
refine::StatusText comparing_status();
// The status when a review asked for is dropped before it opens: "⏹  Review cancelled".
refine::StatusText cancelled_status();
// The status when the review ends: "✅  Review finished — 3 left, 9 taken".
refine::StatusText finished_status(const Review& review);

} // namespace stovrin::review
