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
};

// How a refinement ended.
enum class Ending {
    Done,       // every part is in
    CutAtLimit, // every part is in, but a part stopped at the model's length limit and could not be cut again
    Stopped,    // stopped by the writer; the parts before the one under way are in
    Failed,     // part `failed_part` failed; the parts before it are in
};

// What a refinement brought back: the parts that are in, in the text's order, and how it ended.
struct Result {
    // The white space before the first part.
    std::string leading;
    std::vector<RefinedPart> parts;
    // How many parts the text was in when it ended (a part cut in two counts as two); 1 for a text sent whole.
    int total = 1;
    Ending ending = Ending::Done;
    // For a failure: the part that failed (from 1) and the service's message.
    int failed_part = 0;
    QString error;

    // A text sent whole, with the model's reply to it.
    static Result of_reply(std::string source, std::string reply, bool cut_at_limit = false);

    bool in_parts() const { return total > 1; }
    int done() const { return static_cast<int>(parts.size()); }
    // Whether every part of the text is in.
    bool whole() const { return ending == Ending::Done || ending == Ending::CutAtLimit; }
    // The refined text: the parts joined with the white space that stood between them; after the last part in,
    // its separator only when the text is whole.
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

// The status while a refinement runs: "⏳  Refining your prose…", with the part under way once the text is in parts.
StatusText running_status(int part = 0, int parts = 1);
// The status that an ending leaves.
StatusText ending_status(const Result& result);
// The message of the "Request Failed" box for a failed ending: the service's message and, for a text in parts,
// which part failed and what is in; empty for every other ending.
QString failure_message(const Result& result);

} // namespace stovrin::refine
