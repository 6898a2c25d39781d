/*
 * Turns the outcome of a refinement into what the writer reads: the joined text, the status line
 * and the message of a failure. The status and failure texts are built from the counts and part
 * numbers that Result derives from its list of parts, so they agree with the text that is shown.
 * Part numbers start at 1, while the list is indexed from 0. Small helpers phrase the numbers, and
 * the functions after them choose the wording by the ending and by how many parts came back
 * refined.
 */
#include "refine/refinement_result.h"

#include "text/text_parts.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace stovrin::refine {
namespace {

// This text and STATUS_CUT also serve as the start of longer statuses, so whatever is appended
// brings its own leading space.
const QString STATUS_REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");
const QString STATUS_DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
const QString STATUS_FAILED = QStringLiteral("\u274C  Error \u2014 see details");
const QString STATUS_CUT = QStringLiteral("\u26A0  Cut off at the model's length limit");
const QString STATUS_STOPPED = QStringLiteral("\u23F9  Stopped");

// How many of a text's parts a stopped or failed refinement brought in.
QString parts_in(int done, int parts) {
    return QStringLiteral("%1 of %2 parts refined").arg(done).arg(parts);
}

// Where a text in parts was cut at the length limit: " in part 3 of 8", " in parts 2, 3 and 7 of 8", or for more than
// three parts " in 12 of 100 parts"; nothing for a text sent whole.
QString cut_parts(const Result& result) {
    if (!result.in_parts()) {
        return {};
    }
    QStringList cut;
    for (std::size_t i = 0; i < result.parts.size(); ++i) {
        if (result.parts[i].cut_at_limit) {
            cut << QString::number(i + 1);
        }
    }
    if (cut.isEmpty()) {
        return {};
    }
    // Four or more cut parts are only counted, which keeps the status line short.
    if (cut.size() > 3) {
        return QStringLiteral(" in %1 of %2 parts").arg(cut.size()).arg(result.total);
    }
    if (cut.size() == 1) {
        return QStringLiteral(" in part %1 of %2").arg(cut.constFirst()).arg(result.total);
    }
    // Taking the last number off lets "and" stand before it: 2, 3 and 7 become "2, 3" and "7".
    const QString last = cut.takeLast();
    return QStringLiteral(" in parts %1 and %2 of %3").arg(cut.join(QStringLiteral(", ")), last).arg(result.total);
}

// Part numbers as the texts name them: "5", "5 and 9", "2, 5 and 9", with a run of three or more as "4–8".
QString numbers(const std::vector<int>& parts) {
    QStringList runs;
    // Needs ascending numbers, since a run is found by comparing neighbours. For 2, 4, 5, 6, 9 the
    // entries are "2", "4–6" and "9", which read "2, 4–6 and 9".
    for (std::size_t i = 0; i < parts.size();) {
        std::size_t j = i;
        while (j + 1 < parts.size() && parts[j + 1] == parts[j] + 1) {
            ++j;
        }
        // Two neighbours stay separate entries, so 5 and 6 read "5 and 6" rather than as a range.
        if (j - i >= 2) {
            runs << QStringLiteral("%1–%2").arg(parts[i]).arg(parts[j]);
        } else {
            for (std::size_t k = i; k <= j; ++k) {
                runs << QString::number(parts[k]);
            }
        }
        i = j + 1;
    }
    if (runs.size() == 1) {
        return runs.constFirst();
    }
    // takeLast needs an entry, so callers must pass at least one part number.
    const QString last = runs.takeLast();
    return runs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// "part 5" or "parts 5 and 9".
QString parts_named(const std::vector<int>& parts) {
    // The plural follows the count of parts, not of entries: "4–8" is a single entry but still
    // "parts".
    return (parts.size() == 1 ? QStringLiteral("part ") : QStringLiteral("parts ")) + numbers(parts);
}

// "part 5 stands as written" or "parts 5 and 9 stand as written".
QString standing(const std::vector<int>& parts) {
    return parts_named(parts) +
           (parts.size() == 1 ? QStringLiteral(" stands as written") : QStringLiteral(" stand as written"));
}

} // namespace

int Result::done() const {
    return static_cast<int>(
        std::count_if(parts.begin(), parts.end(), [](const RefinedPart& p) { return !p.as_written; }));
}

std::vector<int> Result::as_written() const {
    std::vector<int> numbers;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].as_written) {
            numbers.push_back(static_cast<int>(i) + 1);
        }
    }
    return numbers;
}

// `total` keeps its default of 1, which marks the text as sent whole, and no white space is
// recorded around the part.
Result Result::of_reply(std::string source, std::string reply, bool cut_at_limit) {
    Result result;
    result.parts.push_back({std::move(source), std::move(reply), {}, cut_at_limit});
    result.ending = cut_at_limit ? Ending::CutAtLimit : Ending::Done;
    return result;
}

QString Result::text() const {
    std::vector<text::TextPart> slices;
    std::vector<std::string> texts;
    // One place more than the parts, for the empty slice that may be added at the end.
    slices.reserve(parts.size() + 1);
    texts.reserve(parts.size());
    for (const RefinedPart& part : parts) {
        slices.push_back({part.source, part.separator});
        texts.push_back(part.refined);
    }
    if (!covers_text()) {
        // A part that is not in, so that the last separator is left off.
        slices.push_back({});
    }
    return QString::fromStdString(text::join_parts(leading, slices, texts));
}

// A text sent whole that failed holds no part, so done() is 0 and the pane keeps what it had.
bool Result::shows_text() const {
    return whole() || (done() > 0 && (in_parts() || ending == Ending::Stopped));
}

StatusText running_status(int done, int parts, int waiting_seconds) {
    // A text sent whole has no count to show, and its status never mentions a wait.
    if (parts <= 1) {
        return {STATUS_REFINING, Tone::Accent};
    }
    QString text = STATUS_REFINING + QStringLiteral(" %1 of %2 parts done").arg(done).arg(parts);
    if (waiting_seconds > 0) {
        text += QStringLiteral(", waiting %1 s for the service's rate limit").arg(waiting_seconds);
    }
    return {text, Tone::Accent};
}

StatusText ending_status(const Result& result) {
    const int done = result.done();
    switch (result.ending) {
    case Ending::Done:
        return {STATUS_DONE, Tone::Success};
    case Ending::CutAtLimit:
        return {STATUS_CUT + cut_parts(result), Tone::Warning};
    case Ending::Stopped:
        if (done > 0) {
            // The numbers ascend, so if the first one left is done + 1, the parts in are exactly
            // the first ones. With 1 to 3 of 8 in, the first left is 4 and "the rest" is enough.
            // With 1, 2 and 4 in, the first left is 3, and the status names "parts 3 and 5–8"
            // instead.
            const std::vector<int> left = result.as_written();
            // The parts in are the first ones, and the rest is the rest.
            const bool rest = !left.empty() && left.front() == done + 1;
            return {STATUS_STOPPED + QStringLiteral(" \u2014 ") + parts_in(done, result.total) +
                        (left.empty() ? QString()
                         : rest       ? QStringLiteral(", the rest stand as written")
                                      : QStringLiteral("; ") + standing(left)),
                    Tone::Warning};
        }
        return {STATUS_STOPPED, Tone::Dim};
    case Ending::Failed:
        if (result.in_parts() && done > 0) {
            // Both texts go in with one call of arg, so neither is searched for place markers.
            return {QStringLiteral("\u274C  Error \u2014 %1; %2, see details")
                        .arg(parts_in(done, result.total), standing(result.as_written())),
                    Tone::Error};
        }
        return {STATUS_FAILED, Tone::Error};
    }
    // Reached only if `ending` holds none of the four enumerators.
    return {STATUS_FAILED, Tone::Error};
}

QString failure_message(const Result& result) {
    if (result.ending != Ending::Failed) {
        return {};
    }
    if (!result.in_parts()) {
        return result.error;
    }
    // The parts that failed and those that stand as written can differ, because parts that were
    // not sent stand too. If part 1 of 4 failed, part 2 is in and 3 and 4 were not sent, this
    // reads "Part 1 of 4 failed.", followed by "parts 1, 3 and 4 stand as written". The first
    // letter is raised afterwards because parts_named also serves in mid-sentence.
    QString where = parts_named(result.failed_parts) + QStringLiteral(" of %1 failed.").arg(result.total);
    where[0] = where[0].toUpper();
    const int done = result.done();
    if (done > 0) {
        where += QStringLiteral(" In the refined text, %1; ").arg(standing(result.as_written())) +
                 (done == 1 ? QStringLiteral("the other part is refined.")
                            : QStringLiteral("the other %1 parts are refined.").arg(done));
    }
    return result.error + QStringLiteral("\n\n") + where;
}

} // namespace stovrin::refine
