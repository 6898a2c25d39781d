#pragma once

#include "base/cancellation.h"
#include "refine/refinement_result.h"
#include "review/review_text.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace stovrin::base {
class CallQueue;
}

namespace stovrin::review {

// What a comparison hands back to the GUI thread: the review's text, and what the worker made of it besides.
struct Compared {
    ReviewText text;
    std::shared_ptr<void> prepared;
};

// A step that the worker runs on the review's text once it is compared, so that what would hold the GUI thread long
// to make of it (the document that shows it, say) is made there too; what it returns comes back with the text. It
// must make nothing that the GUI thread could not take over.
using Prepare = std::function<std::shared_ptr<void>(const ReviewText& text)>;

// Compares a result with the text it was made from off the GUI thread, as the refinement's runner does: on a
// detached worker thread, so that a comparison under way never keeps the process alive, handing the review's text
// back through the runner's base::CallQueue. One comparison at a time; once it is cancelled, a new one is started,
// drop_pending_outcomes has run or the runner is gone, its text is dropped, never delivered.
class ReviewRunner final {
public:
    // `on_posted` is called on the worker once it has handed a comparison's text over (true) or dropped it (false).
    explicit ReviewRunner(std::function<void(bool handed_over)> on_posted = {});
    ~ReviewRunner();
    ReviewRunner(const ReviewRunner&) = delete;
    ReviewRunner& operator=(const ReviewRunner&) = delete;

    // On the GUI thread: compares `result` (and `pane`, as compare_result takes it), runs `prepare` on the text, and
    // calls `done` there with both. A comparison under way is cancelled first.
    void start(std::shared_ptr<const refine::Result> result, std::optional<QString> pane,
               std::function<void(Compared)> done, Prepare prepare = {});
    // Drops the comparison under way, if any.
    void cancel();
    bool running() const { return _stop != nullptr; }

    // On the GUI thread: delivers now what the worker has handed over and the event loop has not yet run.
    void deliver_pending();
    // From here on every comparison's text is dropped. Safe to call more than once.
    void drop_pending_outcomes();

private:
    std::shared_ptr<base::CallQueue> _outcomes;
    std::function<void(bool handed_over)> _on_posted;
    base::CancellationToken _stop;
};

} // namespace stovrin::review
