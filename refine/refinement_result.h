#pragma once

#include <QString>

#include <string>
#include <vector>

namespace stovrin::refine {

// One part of a text that came back refined: the slice of the text that was sent, the model's text for it, and the
// white space that followed the slice in the text. Texts are UTF-8.
struct RefinedPart {
    std::string source;
    std::string refined;
    std::string separator;
    // The model stopped this part's reply at its length limit, and the part could not be cut again.
    bool cut_at_limit = false;
    // The part did not come back refined (it failed, or a stop left it unfinished): `refined` is `source`, so that
    // the text stays whole and its review shows no change here.
    bool as_written = false;
};

// How a refinement ended.
enum class Ending {
    Done,       // every part is in
    CutAtLimit, // every part is in, but a part stopped at the model's length limit and could not be cut again
    Stopped,    // stopped by the writer; the parts that were not in stand as written
    Failed,     // the parts in `failed_parts` failed and stand as written
};

// What a refinement brought back, and how it ended. A text in parts holds every one of its parts, in the text's
// order, whatever way it ended: those that did not come back refined stand as written (RefinedPart::as_written). A
// text sent whole holds its one part once it is in, and none when it failed or was stopped.
struct Result {
    // The white space before the first part.
    std::string leading;
    std::vector<RefinedPart> parts;
    // How many parts the text was in when it ended (a part cut in two counts as two); 1 for a text sent whole.
    int total = 1;
    Ending ending = Ending::Done;
    // For a failure: the parts that failed (from 1, in order) and the service's message for the first of them.
    std::vector<int> failed_parts;
    QString error;

    // A text sent whole, with the model's reply to it.
    static Result of_reply(std::string source, std::string reply, bool cut_at_limit = false);

    bool in_parts() const { return total > 1; }
    // How many parts came back refined.
    int done() const;
    // Whether every part of the text came back refined.
    bool whole() const { return ending == Ending::Done || ending == Ending::CutAtLimit; }
    // Whether the parts held reach to the end of the text.
    bool covers_text() const { return whole() || static_cast<int>(parts.size()) >= total; }
    // The parts (from 1) that stand as written, in order.
    std::vector<int> as_written() const;
    // The refined text: the parts joined with the white space that stood between them; after the last part held,
    // its separator only when the parts reach to the end of the text.
    QString text() const;
    // Whether the ending puts the refined text in the output pane: a whole text, or the parts that are in of a
    // stopped text or of a text in parts that failed. A stop or failure with nothing in leaves the pane as it was.
    bool shows_text() const;
};

// The colour of a status text, by its meaning; the window takes the colour from its theme.
enum class Tone { Dim, Accent, Success, Warning, Error };

struct StatusText {
    QString text;
    Tone tone;
};

// The status while a refinement runs: "⏳  Refining your prose…", once the text is in parts with how many of them are
// done ("… 5 of 11 parts done"), and while a part waits for the service's rate limit, for how long
// ("…, waiting 20 s for the service's rate limit").
StatusText running_status(int done = 0, int parts = 1, int waiting_seconds = 0);
// The status that an ending leaves.
StatusText ending_status(const Result& result);
// The message of the "Request Failed" box for a failed ending: the service's message and, for a text in parts,
// which parts failed and which stand as written; empty for every other ending.
QString failure_message(const Result& result);

} // namespace stovrin::refine
