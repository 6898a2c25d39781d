#include "refine/refinement_runner.h"

#include "base/call_queue.h"
#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/rate_limits.h"
#include "text/text_parts.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace stovrin::refine {

namespace {

// Hands an outcome to the GUI thread through the runner's queue, then tells `on_posted` whether it went (false once
// the queue is closed).
void post(const std::shared_ptr<base::CallQueue>& outcomes, const std::function<void(bool handed_over)>& on_posted,
          std::function<void()> call) {
    const bool handed_over = outcomes->post(std::move(call));
    if (on_posted) {
        on_posted(handed_over);
    }
}

// The failure of a reply that holds no text, or only white space.
constexpr const char* EMPTY_REPLY = "The model returned an empty reply.";

// What a worker hands over for a failure that is not a std::exception.
const QString UNKNOWN_ERROR = QStringLiteral("Error: Unknown error");

// The text of an error, as the worker hands it over.
QString error_text(const std::exception& e) {
    std::string message = e.what();
    if (message.empty()) {
        message = providers::error_kind_name(e) + ": Unknown error";
    }
    return QString::fromStdString(message);
}

// One part of the text, in its place among the others.
struct Slot {
    enum class Is { Waiting, Sending, In, Failed };
    text::TextPart part;
    int halvings = 0;
    Is is = Is::Waiting;
    std::string refined = {};
    bool cut_at_limit = false;
    QString error = {};
};

// What one request of a part brought: the reply, or the failure's text.
struct Outcome {
    std::optional<providers::ChatReply> reply;
    QString error;
};

} // namespace

// A refinement shared by its workers and its starter, under `mutex`; the parts point into `text`.
struct PartsRun::State {
    std::mutex mutex;
    std::condition_variable changed;
    StopFlag stop = base::make_cancellation();
    std::shared_ptr<base::CallQueue> outcomes;
    std::function<void(bool)> on_posted;
    PartSender send;
    PartsCallbacks callbacks;
    std::string text;
    std::string_view leading;
    std::list<Slot> slots;
    int at_once = 1;
    int sending = 0;
    int waiting = 0;
    int wait_seconds = 0;
    // Every halving costs two more requests; a text may spend on them as many requests as it has parts, and at
    // least what one part cut to the deepest takes, so that a service that cuts every reply is not asked
    // thirty-one times for each part.
    int redos_left = 0;
    bool one_at_a_time = false; // after a rate limit answer
    bool none_in = true;        // no part has come back refined yet
    bool no_more = false;       // a part failed before any came back: no part is sent after it
    bool ended = false;

    bool in_parts() const { return slots.size() > 1; }
    PartsProgress progress() const {
        const int done = static_cast<int>(
            std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.is == Slot::Is::In; }));
        return {done, static_cast<int>(slots.size()), waiting > 0 ? wait_seconds : 0};
    }
    // Under the lock.
    void post_progress() {
        if (in_parts() && !stop->cancelled()) {
            outcomes->post([on_progress = callbacks.on_progress, now = progress()] { on_progress(now); });
        }
    }
    // The text as it stands, under the lock: every part but those not in refined. `ending` for a text in parts.
    Result result(Ending ending) const {
        Result out;
        if (!in_parts() && ending == Ending::Stopped) {
            out.ending = ending;
            return out;
        }
        out.leading = std::string(leading);
        out.total = static_cast<int>(slots.size());
        out.ending = ending;
        int number = 0;
        for (const Slot& slot : slots) {
            ++number;
            const bool in = slot.is == Slot::Is::In;
            if (slot.is == Slot::Is::Failed) {
                if (out.failed_parts.empty()) {
                    out.error = slot.error;
                }
                out.failed_parts.push_back(number);
            }
            if (!in_parts()) {
                if (in) {
                    return Result::of_reply(std::string(slot.part.text), slot.refined, slot.cut_at_limit);
                }
                continue;
            }
            out.parts.push_back({std::string(slot.part.text), in ? slot.refined : std::string(slot.part.text),
                                 std::string(slot.part.separator), in && slot.cut_at_limit, !in});
        }
        return out;
    }
};

namespace {

using State = PartsRun::State;

Outcome failed(const std::exception& e) {
    return {std::nullopt, error_text(e)};
}

// Sends one part, waiting out the service's rate limit for a text in parts. Without the lock; nullopt once stopped.
std::optional<Outcome> send_part(State& s, const std::string& part, bool in_parts) {
    for (int attempt = 1;; ++attempt) {
        try {
            return Outcome{s.send(part), {}};
        } catch (const providers::ServiceError& e) {
            const auto wait = providers::rate_limit_wait(e, attempt);
            if (!in_parts || !wait || attempt > MOST_RATE_LIMIT_RETRIES) {
                return failed(e);
            }
            std::unique_lock lock(s.mutex);
            s.one_at_a_time = true;
            ++s.waiting;
            s.wait_seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(*wait).count());
            s.post_progress();
            // Escape ends the wait at once: the stop is given under this lock and wakes it.
            const bool stopped = s.changed.wait_for(lock, *wait, [&s] { return s.stop->cancelled(); });
            --s.waiting;
            if (stopped) {
                return std::nullopt;
            }
            s.post_progress();
        } catch (const std::exception& e) {
            return failed(e);
        } catch (...) {
            return Outcome{std::nullopt, UNKNOWN_ERROR};
        }
    }
}

// Takes in what a part's request brought, under the lock.
void take_in(State& s, std::list<Slot>::iterator slot, Outcome outcome) {
    if (outcome.reply) {
        providers::ChatReply& reply = *outcome.reply;
        if (reply.cut_at_limit && slot->halvings < MOST_HALVINGS && s.redos_left >= 2 &&
            text::estimate_tokens(slot->part.text) >= LEAST_PART_TO_HALVE) {
            if (const auto halves = text::halve(slot->part)) {
                const int halvings = slot->halvings + 1;
                s.slots.insert(slot, {.part = halves->first, .halvings = halvings});
                s.slots.insert(slot, {.part = halves->second, .halvings = halvings});
                s.slots.erase(slot);
                s.redos_left -= 2;
                return;
            }
        }
        // A reply without a word would stand in for the writer's text as if it were its refinement.
        if (text::strip(reply.text).empty()) {
            outcome = {std::nullopt, QString::fromUtf8(EMPTY_REPLY)};
        } else {
            slot->is = Slot::Is::In;
            slot->refined = s.in_parts() ? std::string(text::without_outer_space(reply.text)) : std::move(reply.text);
            slot->cut_at_limit = reply.cut_at_limit;
            s.none_in = false;
            return;
        }
    }
    slot->is = Slot::Is::Failed;
    slot->error = outcome.error;
    s.no_more = s.no_more || s.none_in;
}

// The last outcome, under the lock, once no part is under way and none is left to send.
void end_run(State& s) {
    s.ended = true;
    s.changed.notify_all();
    if (s.stop->cancelled()) {
        return;
    }
    bool failed = false;
    bool cut = false;
    for (const Slot& slot : s.slots) {
        failed = failed || slot.is != Slot::Is::In;
        cut = cut || slot.cut_at_limit;
    }
    const Result result = s.result(failed ? Ending::Failed : cut ? Ending::CutAtLimit : Ending::Done);
    post(s.outcomes, s.on_posted, [on_ended = s.callbacks.on_ended, result] { on_ended(result); });
}

// One worker: it sends the next part that waits, as long as the limit of parts at once allows.
void work(const std::shared_ptr<State>& shared) {
    State& s = *shared;
    const providers::StopWhen stop_exchanges(s.stop->flag());
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.stop->cancelled() || s.ended) {
            return;
        }
        auto next = s.no_more ? s.slots.end() : std::find_if(s.slots.begin(), s.slots.end(), [](const Slot& slot) {
            return slot.is == Slot::Is::Waiting;
        });
        if (next == s.slots.end() && s.sending == 0) {
            end_run(s);
            return;
        }
        if (next == s.slots.end() || s.sending >= (s.one_at_a_time ? 1 : s.at_once)) {
            s.changed.wait(lock);
            continue;
        }
        next->is = Slot::Is::Sending;
        ++s.sending;
        const std::string part(next->part.text);
        const bool in_parts = s.in_parts();
        lock.unlock();
        std::optional<Outcome> outcome = send_part(s, part, in_parts);
        lock.lock();
        --s.sending;
        if (!outcome || s.stop->cancelled()) {
            return;
        }
        take_in(s, next, std::move(*outcome));
        s.post_progress();
        s.changed.notify_all();
    }
}

// The first worker: it cuts the text into parts, starts the others the limit allows and works beside them.
void start(const std::shared_ptr<State>& s, std::size_t budget) {
    int workers = 1;
    try {
        const std::lock_guard lock(s->mutex);
        const text::SplitText split = text::split_text(s->text, budget);
        s->leading = split.leading;
        for (const text::TextPart& part : split.parts) {
            s->slots.push_back({.part = part});
        }
        s->redos_left = std::max(static_cast<int>(s->slots.size()), MOST_REDOS_OF_ONE_PART);
        // A text that one reply holds may still be cut in two, and its halves go side by side.
        workers = s->at_once;
        s->post_progress();
    } catch (const std::exception& e) {
        Result result;
        result.ending = Ending::Failed;
        result.failed_parts = {1};
        result.error = error_text(e);
        post(s->outcomes, s->on_posted, [on_ended = s->callbacks.on_ended, result] { on_ended(result); });
        return;
    }
    for (int i = 1; i < workers; ++i) {
        std::thread([s] { work(s); }).detach();
    }
    work(s);
}

} // namespace

std::size_t part_budget(std::string_view system_prompt) {
    // The messages' framing takes a few tokens of its own besides the system prompt.
    constexpr std::size_t FRAMING = 64;
    const std::size_t system =
        std::min<std::size_t>(text::estimate_tokens(system_prompt) + FRAMING, providers::MAX_TOKENS / 2);
    // What is left holds the part, a reply up to half as long again, and as much again for thinking (or, on a local
    // server, the margin of its context).
    return (static_cast<std::size_t>(providers::MAX_TOKENS) - system) / 3;
}

RefinementRunner::RefinementRunner(std::function<void(bool handed_over)> on_posted)
    : _outcomes(base::CallQueue::make()), _on_posted(std::move(on_posted)) {}

RefinementRunner::~RefinementRunner() {
    drop_pending_outcomes();
}

PartsRun RefinementRunner::refine_in_parts(std::string text, std::size_t budget, PartSender send,
                                           PartsCallbacks callbacks, int at_once) {
    auto state = std::make_shared<PartsRun::State>();
    state->outcomes = _outcomes;
    state->on_posted = _on_posted;
    state->send = std::move(send);
    state->callbacks = std::move(callbacks);
    state->text = std::move(text);
    state->at_once = std::max(at_once, 1);
    std::thread([state, budget] { start(state, budget); }).detach();
    return PartsRun(state);
}

Result PartsRun::stop() {
    const std::lock_guard lock(_state->mutex);
    _state->stop->cancel();
    _state->changed.notify_all();
    return _state->result(Ending::Stopped);
}

const StopFlag& PartsRun::flag() const {
    return _state->stop;
}

void RefinementRunner::deliver_pending() {
    _outcomes->deliver_now();
}

void RefinementRunner::drop_pending_outcomes() {
    _outcomes->close();
}

} // namespace stovrin::refine
