#pragma once

#include "providers/chat_clients.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace stovrin {

class CallQueue;

// Runs tasks off the GUI thread and hands each outcome back to it. A task runs on a detached worker thread, so a
// request in flight never keeps the process alive; its outcome reaches the GUI thread through the runner's
// CallQueue, and only while that queue is open: once drop_pending_outcomes has run (or the runner
// is gone) every later outcome, and every one posted but not yet delivered, is dropped.
class RefinementRunner final {
public:
    // `on_posted` is called on the worker thread once it has handed its outcome over (true) or dropped it because
    // the receiver was gone (false).
    explicit RefinementRunner(std::function<void(bool handed_over)> on_posted = {});
    ~RefinementRunner();
    RefinementRunner(const RefinementRunner&) = delete;
    RefinementRunner& operator=(const RefinementRunner&) = delete;

    // Must be called on the GUI thread, whose event loop delivers the outcome: `on_reply` with the task's text,
    // or `on_error` with the text the user sees for what it threw (an empty message is named by its error kind,
    // anything that is not a std::exception reads "Error: Unknown error").
    void run_then_callback(std::function<std::string()> task, std::function<void(const QString& reply)> on_reply,
                           std::function<void(const QString& error)> on_error);
    // The same for a chat reply, which says whether the model stopped at its length limit.
    void run_then_callback(std::function<providers::ChatReply()> task,
                           std::function<void(const QString& reply, bool cut_at_limit)> on_reply,
                           std::function<void(const QString& error)> on_error);

    // From here on every outcome is dropped, never delivered. Safe to call more than once.
    void drop_pending_outcomes();

private:
    std::shared_ptr<CallQueue> _outcomes;
    std::function<void(bool handed_over)> _on_posted;
};

} // namespace stovrin
