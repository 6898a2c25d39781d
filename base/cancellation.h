#pragma once

#include <atomic>
#include <memory>

namespace stovrin::base {

// What a long job on another thread is told to stop by: the thread that started it cancels it, the job looks at it
// between its steps and hands its flag to whatever waits on the outside world (providers::StopWhen), so that a
// request under way is cut off too. Shared by both sides through a CancellationToken.
class Cancellation final {
public:
    void cancel() { _cancelled.store(true); }
    bool cancelled() const { return _cancelled.load(); }
    const std::atomic<bool>& flag() const { return _cancelled; }

private:
    std::atomic<bool> _cancelled{false};
};

using CancellationToken = std::shared_ptr<Cancellation>;

inline CancellationToken make_cancellation() {
    return std::make_shared<Cancellation>();
}

} // namespace stovrin::base
