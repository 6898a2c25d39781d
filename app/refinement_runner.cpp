#include "app/refinement_runner.h"

#include "providers/errors.h"
#include "settings/call_queue.h"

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
        on_posted(handed_over);
    }
}

// The body of one worker: it owns its task and callbacks and touches nothing of the GUI but the post.
void run(const std::shared_ptr<CallQueue>& outcomes, const std::function<void(bool)>& on_posted,
         const std::function<providers::ChatReply()>& task, const std::function<void(const QString&, bool)>& on_reply,
         const std::function<void(const QString&)>& on_error) {
    try {
        const providers::ChatReply reply = task();
        const QString result = QString::fromStdString(reply.text);
        post(outcomes, on_posted, [on_reply, result, cut = reply.cut_at_limit] { on_reply(result, cut); });
    } catch (const std::exception& e) {
        std::string message = e.what();
        if (message.empty()) {
            message = providers::error_kind_name(e) + ": Unknown error";
        }
        try {
            const QString text = QString::fromStdString(message);
            post(outcomes, on_posted, [on_error, text] { on_error(text); });
        } catch (...) {
        }
    } catch (...) {
        try {
            post(outcomes, on_posted, [on_error] { on_error(QStringLiteral("Error: Unknown error")); });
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
    run_then_callback([task = std::move(task)] { return providers::ChatReply{task()}; },
                      [on_reply = std::move(on_reply)](const QString& reply, bool) { on_reply(reply); },
                      std::move(on_error));
}

void RefinementRunner::run_then_callback(std::function<providers::ChatReply()> task,
                                         std::function<void(const QString& reply, bool cut_at_limit)> on_reply,
                                         std::function<void(const QString& error)> on_error) {
    std::thread(run, _outcomes, _on_posted, std::move(task), std::move(on_reply), std::move(on_error)).detach();
}

void RefinementRunner::drop_pending_outcomes() {
    _outcomes->close();
}

} // namespace stovrin
