#pragma once

#include "base/cancellation.h"
#include "providers/chat_clients.h"
#include "refine/refinement_result.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace stovrin::base {
class CallQueue;
}

namespace stovrin::refine {

// What a refinement in parts tells the GUI thread as it goes. A text that one reply holds is one part, sent as one
// request; on_progress is called only once the text is in more than one part.
struct PartsCallbacks {
    // Part `part` (from 1) of `parts` is under way; `parts` grows when a part is cut in two.
    std::function<void(int part, int parts)> on_progress;
    // The next part is in, in order: the slice that was sent, its refined text and the white space after it. A reply
    // that holds no text, or only white space, is a failure of its part.
    std::function<void(const RefinedPart& part)> on_part;
    // Every part is in; `cut_at_limit` when a part stopped at the model's length limit and could not be cut again.
    std::function<void(bool cut_at_limit)> on_finished;
    // Part `part` of `parts` failed with `error` (an empty message is named by its error kind, anything that is
    // not a std::exception reads "Error: Unknown error"); the parts before it are in.
    std::function<void(const QString& error, int part, int parts)> on_error;
};

// What one part's request takes: the part's text; it sends one ordinary request and returns the reply.
using PartSender = std::function<providers::ChatReply(const std::string& part_text)>;

// Cancelled by the GUI thread to stop a refinement: nothing more is sent, and the request under way is cut off.
using StopFlag = base::CancellationToken;

// How many tokens of text one part may hold, for a system prompt: the reply to a part may run to half as long
// again as the part, a thinking model spends a share of the same limit (providers::MAX_TOKENS) thinking, and a
// local server's default context of 4,096 tokens holds the system prompt, the part and the reply together.
std::size_t part_budget(std::string_view system_prompt);

// How many times a part may be cut in two because its reply stopped at the length limit, and the fewest estimated
// tokens a part must hold to be cut: the reply to a shorter one stopped for some other reason than its length.
inline constexpr int MOST_HALVINGS = 4;
inline constexpr std::size_t LEAST_PART_TO_HALVE = 100;
// The requests that cutting one part in two again and again, MOST_HALVINGS deep, takes beyond its first. A text
// spends at most this many, or as many as it has parts if that is more, on parts cut at the limit.
inline constexpr int MOST_REDOS_OF_ONE_PART = (2 << MOST_HALVINGS) - 2;

// Runs refinements off the GUI thread and hands their outcomes back to it. A refinement runs on a detached worker
// thread, so a request in flight never keeps the process alive; its outcomes reach the GUI thread through the
// runner's base::CallQueue, and only while that queue is open: once drop_pending_outcomes has run (or the runner
// is gone) every later outcome, and every one posted but not yet delivered, is dropped.
class RefinementRunner final {
public:
    // `on_posted` is called on the worker thread once it has handed a refinement's last outcome (finished or
    // failed) over (true) or dropped it because the receiver was gone (false).
    explicit RefinementRunner(std::function<void(bool handed_over)> on_posted = {});
    ~RefinementRunner();
    RefinementRunner(const RefinementRunner&) = delete;
    RefinementRunner& operator=(const RefinementRunner&) = delete;

    // Must be called on the GUI thread, whose event loop delivers the outcomes. Refines `text` in parts of at most
    // `budget` estimated tokens (text/text_parts.h), one after another on one worker: each part is sent through
    // `send`; a part whose reply stops at the length limit is cut in two and both halves are sent again
    // (MOST_HALVINGS deep, down to LEAST_PART_TO_HALVE, within MOST_REDOS_OF_ONE_PART or the number of parts). Once the
    // text is in more than one part, each reply is taken without the white space at its ends, so that the text's own
    // separators alone stand between the parts. The returned flag stops it; a stopped refinement reports nothing more.
    StopFlag refine_in_parts(std::string text, std::size_t budget, PartSender send, PartsCallbacks callbacks);

    // On the GUI thread: delivers now the outcomes that the workers have handed over and the event loop has not yet
    // run.
    void deliver_pending();

    // From here on every outcome is dropped, never delivered. Safe to call more than once.
    void drop_pending_outcomes();

private:
    std::shared_ptr<base::CallQueue> _outcomes;
    std::function<void(bool handed_over)> _on_posted;
};

} // namespace stovrin::refine
