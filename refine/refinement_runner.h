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

// How far a refinement in parts is: how many of its parts have come back refined, of how many, and, while a part
// waits for the service's rate limit, how long that wait is in whole seconds (0 when none waits).
struct PartsProgress {
    int done = 0;
    int parts = 1;
    int waiting_seconds = 0;
};

// What a refinement tells the GUI thread as it goes. A text that one reply holds is one part, sent as one request;
// on_progress is called only once the text is in more than one part.
struct PartsCallbacks {
    // The text is in `parts` parts, `done` of them in; `parts` grows when a part is cut in two. Called when the
    // parts are first known, at each part in or failed, and as a wait for the rate limit starts and ends.
    std::function<void(const PartsProgress& progress)> on_progress;
    // The last outcome: every part has come back or failed (Ending Done, CutAtLimit or Failed); see Result. A reply
    // that holds no text, or only white space, is a failure of its part; an empty message is named by its error kind,
    // anything that is not a std::exception reads "Error: Unknown error".
    std::function<void(const Result& result)> on_ended;
};

// What one part's request takes: the part's text; it sends one ordinary request and returns the reply.
using PartSender = std::function<providers::ChatReply(const std::string& part_text)>;

// Cancelled by the GUI thread to stop a refinement: nothing more is sent, and the request under way is cut off.
using StopFlag = base::CancellationToken;

// The times a part answered for the service's rate limit (providers::rate_limit_wait) goes again.
inline constexpr int MOST_RATE_LIMIT_RETRIES = 3;

// A refinement under way on the runner's workers, as its starter holds it.
class PartsRun final {
public:
    struct State;
    explicit PartsRun(std::shared_ptr<State> state) : _state(std::move(state)) {}

    // Stops it: nothing more is sent, the requests under way and the waits are cut off, and nothing more is reported.
    // Returns the text as it stands, Ending Stopped: for a text in parts every part, those not in as written.
    Result stop();
    // What the workers look at to stop.
    const StopFlag& flag() const;

private:
    std::shared_ptr<State> _state;
};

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
    // `budget` estimated tokens (text/text_parts.h), up to `at_once` of them under way at once, each on a worker of its
    // own: each part is sent through `send`; a part whose reply stops at the length limit is cut in two and both halves
    // are sent again (MOST_HALVINGS deep, down to LEAST_PART_TO_HALVE, within MOST_REDOS_OF_ONE_PART or the number of
    // parts). Once the text is in more than one part, each reply is taken without the white space at its ends, so that
    // the text's own separators alone stand between the parts; a part answered for the service's rate limit waits the
    // time the service gives and goes again (MOST_RATE_LIMIT_RETRIES times), after which the rest of the text goes one
    // part at a time; a part that fails stands as written and the others go on, unless it failed before any part came
    // back, when no more parts are sent. The parts come back in any order and the result holds them in the text's.
    PartsRun refine_in_parts(std::string text, std::size_t budget, PartSender send, PartsCallbacks callbacks,
                             int at_once = 1);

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
