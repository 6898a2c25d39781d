/*
 * Runs provider requests on detached worker threads and brings their outcomes to the GUI thread as
 * closures in a CallQueue. The runner and its workers share the queue, so a worker may outlast the
 * runner and still have somewhere to post. run carries a single request; run_parts sends a split
 * text piece by piece, in order, under a stop flag shared with the caller. No thread is joined:
 * closing the queue is what cuts off late outcomes.
 */
#include "app/refinement_runner.h"

#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/text_parts.h"
#include "settings/call_queue.h"

#include <deque>
#include <thread>
#include <utility>

namespace stovrin {

namespace {

// Hands an outcome to the GUI thread through the runner's queue, then tells `on_posted` whether it went (false once
// the queue is closed).
void post(const std::shared_ptr<CallQueue>& outcomes, const std::function<void(bool handed_over)>& on_posted,
          std::function<void()> call) {
    const bool handed_over = outcomes->post(std::move(call));
    if (on_posted) {
        // Runs on the worker thread, and possibly on several workers at once, so the callback must
        // be thread-safe.
        on_posted(handed_over);
    }
}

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

// The body of one worker: it owns its task and callbacks and touches nothing of the GUI but the post.
void run(const std::shared_ptr<CallQueue>& outcomes, const std::function<void(bool)>& on_posted,
         const std::function<providers::ChatReply()>& task, const std::function<void(const QString&, bool)>& on_reply,
         const std::function<void(const QString&)>& on_error) {
    try {
        const providers::ChatReply reply = task();
        const QString result = QString::fromStdString(reply.text);
        // The closure holds copies, because the worker may have ended by the time the GUI thread
        // calls it.
        post(outcomes, on_posted, [on_reply, result, cut = reply.cut_at_limit] { on_reply(result, cut); });
    } catch (const std::exception& e) {
        try {
            post(outcomes, on_posted, [on_error, text = error_text(e)] { on_error(text); });
        } catch (...) {
        }
    } catch (...) {
        // An exception that left the thread's function would end the process through
        // std::terminate, so a failure to post the error is dropped.
        try {
            post(outcomes, on_posted, [on_error] { on_error(UNKNOWN_ERROR); });
        } catch (...) {
        }
    }
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A piece still to be sent, with the number of times it has been halved. Both halves inherit the
// count plus one, which bounds how often a text can be cut down and sent again.
struct PendingPart {
    providers::TextPart part;
    int halvings = 0;
};

// The body of a refinement in parts; it owns the text that the parts point into.
void run_parts(const std::shared_ptr<CallQueue>& outcomes, const std::function<void(bool)>& on_posted,
               const std::string& text, std::size_t budget, const PartSender& send, const PartsCallbacks& callbacks,
               const StopFlag& stop) {
    // Only the last outcome (finished or failed) is reported to `on_posted`.
    const auto post_if_running = [&](std::function<void()> call, bool last = false) {
        // Once the flag is found set, nothing more is posted, not even the last outcome, so
        // on_posted is not called for a stopped run. Calls already in the queue are not taken back
        // here.
        if (stop->load()) {
            return;
        }
        if (last) {
            post(outcomes, on_posted, std::move(call));
        } else {
            outcomes->post(std::move(call));
        }
    };
    const providers::StopWhen stop_exchanges(*stop);
    // Both counters stand outside the try so that the handlers can name the part that failed: with
    // 1 of 3 done, part 2 of 3. If the split itself throws, they report part 1 with a total of 0.
    int done = 0;
    int total = 0;
    try {
        const providers::SplitText split = providers::split_text(text, budget);
        std::deque<PendingPart> pending;
        for (const providers::TextPart& part : split.parts) {
            pending.push_back({part, 0});
        }
        total = static_cast<int>(pending.size());
        bool cut = false;
        while (!pending.empty()) {
            if (stop->load()) {
                return;
            }
            // Read anew on each turn, because halving raises the total: a text sent as one part
            // shows no progress at first, then "1, 2" once it has been halved.
            const bool in_parts = total > 1;
            if (in_parts) {
                post_if_running(
                    [on_progress = callbacks.on_progress, part = done + 1, total] { on_progress(part, total); });
            }
            // A copy, since pop_front destroys the queued element while its halves or separator
            // are still needed.
            PendingPart next = pending.front();
            providers::ChatReply reply = send(std::string(next.part.text));
            // A reply cut at the limit is thrown away and its part sent again as two halves, if it
            // is large enough and has halvings left. Otherwise, or when halve finds no place to
            // cut, the cut reply is accepted and reported through on_finished.
            if (reply.cut_at_limit && next.halvings < MOST_HALVINGS &&
                providers::estimate_tokens(next.part.text) >= LEAST_PART_TO_HALVE) {
                if (const auto halves = providers::halve(next.part)) {
                    pending.pop_front();
                    // The second half goes in first so that the first half ends up in front. With
                    // A and B pending, halving A gives A1, A2, B; the total goes from 2 to 3 and
                    // done stays.
                    pending.push_front({halves->second, next.halvings + 1});
                    pending.push_front({halves->first, next.halvings + 1});
                    ++total;
                    continue;
                }
            }
            cut = cut || reply.cut_at_limit;
            pending.pop_front();
            ++done;
            // With several parts the separators supply the space between them, so each reply loses
            // its own outer space; a single reply is passed on unchanged. Both become QStrings
            // here, so the closure does not point into the worker's text.
            const QString refined =
                qt_text(total > 1 ? providers::without_outer_space(reply.text) : std::string_view(reply.text));
            post_if_running([on_part = callbacks.on_part, refined, separator = qt_text(next.part.separator)] {
                on_part(refined, separator);
            });
        }
        post_if_running([on_finished = callbacks.on_finished, cut] { on_finished(cut); }, true);
    } catch (const std::exception& e) {
        try {
            post_if_running([on_error = callbacks.on_error, error = error_text(e), part = done + 1,
                             total] { on_error(error, part, total); },
                            true);
        } catch (...) {
        }
    } catch (...) {
        try {
            post_if_running(
                [on_error = callbacks.on_error, part = done + 1, total] { on_error(UNKNOWN_ERROR, part, total); },
                true);
        } catch (...) {
        }
    }
}

} // namespace

RefinementRunner::RefinementRunner(std::function<void(bool handed_over)> on_posted)
    : _outcomes(CallQueue::make()), _on_posted(std::move(on_posted)) {}

RefinementRunner::~RefinementRunner() {
    drop_pending_outcomes();
}

void RefinementRunner::run_then_callback(std::function<std::string()> task,
                                         std::function<void(const QString& reply)> on_reply,
                                         std::function<void(const QString& error)> on_error) {
    // Wraps the plain text in a ChatReply and drops the cut flag on the way back, so that both
    // forms share one worker body.
    run_then_callback([task = std::move(task)] { return providers::ChatReply{task()}; },
                      [on_reply = std::move(on_reply)](const QString& reply, bool) { on_reply(reply); },
                      std::move(on_error));
}

void RefinementRunner::run_then_callback(std::function<providers::ChatReply()> task,
                                         std::function<void(const QString& reply, bool cut_at_limit)> on_reply,
                                         std::function<void(const QString& error)> on_error) {
    // std::thread copies or moves its arguments into the new thread, including a share of the
    // queue. If no thread can be started, std::system_error reaches the caller.
    std::thread(run, _outcomes, _on_posted, std::move(task), std::move(on_reply), std::move(on_error)).detach();
}

StopFlag RefinementRunner::refine_in_parts(std::string text, std::size_t budget, PartSender send,
                                           PartsCallbacks callbacks) {
    // Held by both the worker and the caller, so the flag stays valid whichever lets go of it
    // first.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([outcomes = _outcomes, on_posted = _on_posted, text = std::move(text), budget, send = std::move(send),
                 callbacks = std::move(callbacks), stop] {
        run_parts(outcomes, on_posted, text, budget, send, callbacks, stop);
    }).detach();
    return stop;
}

void RefinementRunner::drop_pending_outcomes() {
    // The destructor comes here again after an explicit call, so closing must be harmless the
    // second time.
    _outcomes->close();
}

} // namespace stovrin
