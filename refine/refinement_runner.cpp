#include "refine/refinement_runner.h"

#include "base/call_queue.h"
#include "providers/errors.h"
#include "providers/http_post.h"
#include "text/text_parts.h"
#include "text/white_space.h"

#include <algorithm>
#include <deque>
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

struct PendingPart {
    text::TextPart part;
    int halvings = 0;
};

// The body of a refinement in parts; it owns the text that the parts point into.
void run_parts(const std::shared_ptr<base::CallQueue>& outcomes, const std::function<void(bool)>& on_posted,
               const std::string& text, std::size_t budget, const PartSender& send, const PartsCallbacks& callbacks,
               const StopFlag& stop) {
    // Only the last outcome (finished or failed) is reported to `on_posted`.
    const auto post_if_running = [&](std::function<void()> call, bool last = false) {
        if (stop->cancelled()) {
            return;
        }
        if (last) {
            post(outcomes, on_posted, std::move(call));
        } else {
            outcomes->post(std::move(call));
        }
    };
    const providers::StopWhen stop_exchanges(stop->flag());
    int done = 0;
    int total = 0;
    try {
        const text::SplitText split = text::split_text(text, budget);
        std::deque<PendingPart> pending;
        for (const text::TextPart& part : split.parts) {
            pending.push_back({part, 0});
        }
        total = static_cast<int>(pending.size());
        // Every halving costs two more requests; a text may spend on them as many requests as it has parts, and at
        // least what one part cut to the deepest takes, so that a service that cuts every reply is not asked
        // thirty-one times for each part.
        int redos_left = std::max(total, MOST_REDOS_OF_ONE_PART);
        bool cut = false;
        while (!pending.empty()) {
            if (stop->cancelled()) {
                return;
            }
            const bool in_parts = total > 1;
            if (in_parts) {
                post_if_running(
                    [on_progress = callbacks.on_progress, part = done + 1, total] { on_progress(part, total); });
            }
            PendingPart next = pending.front();
            providers::ChatReply reply = send(std::string(next.part.text));
            if (reply.cut_at_limit && next.halvings < MOST_HALVINGS && redos_left >= 2 &&
                text::estimate_tokens(next.part.text) >= LEAST_PART_TO_HALVE) {
                if (const auto halves = text::halve(next.part)) {
                    pending.pop_front();
                    pending.push_front({halves->second, next.halvings + 1});
                    pending.push_front({halves->first, next.halvings + 1});
                    ++total;
                    redos_left -= 2;
                    continue;
                }
            }
            // A reply without a word would stand in for the writer's text as if it were its refinement.
            if (text::strip(reply.text).empty()) {
                throw std::runtime_error(EMPTY_REPLY);
            }
            cut = cut || reply.cut_at_limit;
            pending.pop_front();
            ++done;
            RefinedPart in{
                std::string(next.part.text),
                std::string(total > 1 ? text::without_outer_space(reply.text) : std::string_view(reply.text)),
                std::string(next.part.separator), reply.cut_at_limit};
            post_if_running([on_part = callbacks.on_part, in = std::move(in)] { on_part(in); });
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

StopFlag RefinementRunner::refine_in_parts(std::string text, std::size_t budget, PartSender send,
                                           PartsCallbacks callbacks) {
    StopFlag stop = base::make_cancellation();
    std::thread([outcomes = _outcomes, on_posted = _on_posted, text = std::move(text), budget, send = std::move(send),
                 callbacks = std::move(callbacks), stop] {
        run_parts(outcomes, on_posted, text, budget, send, callbacks, stop);
    }).detach();
    return stop;
}

void RefinementRunner::deliver_pending() {
    _outcomes->deliver_now();
}

void RefinementRunner::drop_pending_outcomes() {
    _outcomes->close();
}

} // namespace stovrin::refine
