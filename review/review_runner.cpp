/*
 * Compares on a detached thread and brings the text back to the GUI thread through a queue. Each
 * start makes a token of its own, shared by the worker and the call that delivers; _stop holds the
 * one under way. Both look at the token, so a cancel takes effect before the text is posted or
 * after.
 */
#include "review/review_runner.h"

#include "base/call_queue.h"

#include <thread>
#include <utility>

namespace stovrin::review {

ReviewRunner::ReviewRunner(std::function<void(bool handed_over)> on_posted)
    : _outcomes(base::CallQueue::make()), _on_posted(std::move(on_posted)) {}

ReviewRunner::~ReviewRunner() {
    drop_pending_outcomes();
}

void ReviewRunner::start(std::shared_ptr<const refine::Result> result, std::optional<QString> pane,
                         std::function<void(Compared)> done, Prepare prepare) {
    cancel();
    base::CancellationToken stop = base::make_cancellation();
    _stop = stop;
    // The call that delivers the text runs on the GUI thread; it ends this comparison only if it is still the one
    // under way.
    auto deliver = [this, stop, done = std::move(done)](Compared compared) {
        if (_stop == stop && !stop->cancelled()) {
            // Cleared before `done` runs, so that a comparison started from within `done` keeps
            // its own token.
            _stop.reset();
            done(std::move(compared));
        }
    };
    // The worker holds its own share of the queue and copy of the callback and never reads the
    // runner, which may be gone by then; only `deliver` uses `this`, and it runs from the queue.
    std::thread([outcomes = _outcomes, on_posted = _on_posted, result = std::move(result), pane = std::move(pane), stop,
                 deliver = std::move(deliver), prepare = std::move(prepare)]() mutable {
        Compared compared{.text = compare_result(*result, pane, *stop), .prepared = {}};
        if (prepare && !stop->cancelled()) {
            compared.prepared = prepare(compared.text);
        }
        if (stop->cancelled()) {
            if (on_posted) {
                on_posted(false);
            }
            return;
        }
        const bool handed_over = outcomes->post(
            [deliver = std::move(deliver), compared = std::move(compared)]() mutable { deliver(std::move(compared)); });
        if (on_posted) {
            on_posted(handed_over);
        }
    }).detach();
}

void ReviewRunner::cancel() {
    if (_stop) {
        // The worker has its own hold on the token, so dropping _stop alone would not stop it.
        _stop->cancel();
        _stop.reset();
    }
}

void ReviewRunner::deliver_pending() {
    _outcomes->deliver_now();
}

void ReviewRunner::drop_pending_outcomes() {
    cancel();
    _outcomes->close();
}

} // namespace stovrin::review
