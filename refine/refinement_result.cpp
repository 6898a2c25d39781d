#include "refine/refinement_result.h"

#include "text/text_parts.h"

#include <QStringList>

#include <utility>

namespace stovrin::refine {
namespace {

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
    if (cut.size() > 3) {
        return QStringLiteral(" in %1 of %2 parts").arg(cut.size()).arg(result.total);
    }
    if (cut.size() == 1) {
        return QStringLiteral(" in part %1 of %2").arg(cut.constFirst()).arg(result.total);
    }
    const QString last = cut.takeLast();
    return QStringLiteral(" in parts %1 and %2 of %3").arg(cut.join(QStringLiteral(", ")), last).arg(result.total);
}

} // namespace

Result Result::of_reply(std::string source, std::string reply, bool cut_at_limit) {
    Result result;
    result.parts.push_back({std::move(source), std::move(reply), {}, cut_at_limit});
    result.ending = cut_at_limit ? Ending::CutAtLimit : Ending::Done;
    return result;
}

QString Result::text() const {
    std::vector<text::TextPart> slices;
    std::vector<std::string> texts;
    slices.reserve(parts.size() + 1);
    texts.reserve(parts.size());
    for (const RefinedPart& part : parts) {
        slices.push_back({part.source, part.separator});
        texts.push_back(part.refined);
    }
    if (!whole()) {
        // A part that is not in, so that the last separator is left off.
        slices.push_back({});
    }
    return QString::fromStdString(text::join_parts(leading, slices, texts));
}

bool Result::shows_text() const {
    return whole() || (!parts.empty() && (in_parts() || ending == Ending::Stopped));
}

StatusText running_status(int part, int parts) {
    if (parts <= 1) {
        return {STATUS_REFINING, Tone::Accent};
    }
    return {STATUS_REFINING + QStringLiteral(" part %1 of %2").arg(part).arg(parts), Tone::Accent};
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
            return {STATUS_STOPPED + QStringLiteral(" \u2014 ") + parts_in(done, result.total), Tone::Warning};
        }
        return {STATUS_STOPPED, Tone::Dim};
    case Ending::Failed:
        if (result.in_parts() && done > 0) {
            return {QStringLiteral("\u274C  Error \u2014 %1, see details").arg(parts_in(done, result.total)),
                    Tone::Error};
        }
        return {STATUS_FAILED, Tone::Error};
    }
    return {STATUS_FAILED, Tone::Error};
}

QString failure_message(const Result& result) {
    if (result.ending != Ending::Failed) {
        return {};
    }
    if (!result.in_parts()) {
        return result.error;
    }
    const int done = result.done();
    QString where = QStringLiteral("Part %1 of %2 failed").arg(result.failed_part).arg(result.total);
    if (done == 1) {
        where += QStringLiteral("; the part before it is in the refined text.");
    } else if (done > 1) {
        where += QStringLiteral("; the %1 parts before it are in the refined text.").arg(done);
    } else {
        where += QStringLiteral(".");
    }
    return result.error + QStringLiteral("\n\n") + where;
}

} // namespace stovrin::refine
