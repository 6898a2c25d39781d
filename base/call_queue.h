#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace stovrin::base {

// Calls handed from any thread to the thread of the queue's receiver object and run there by its event loop. A
// call and what it captures pass over under the queue's mutex, and a byte on a pipe wakes the loop, so that the
// hand-over is ordered by a lock that ThreadSanitizer sees (a queued Qt call is ordered by Qt's own futex lock,
// which it cannot see, so its reports on Qt's event queue could not tell a fault from a false alarm); only when no
// pipe can be made does a queued Qt call wake the loop. Whoever posts shares the queue, so that one posting after
// the receiver is gone still finds it whole; it only sees the queue closed.
class CallQueue final : public std::enable_shared_from_this<CallQueue> {
public:
    // A queue with its receiver made on the calling thread; move the receiver (receiver()) to another thread
    // before anything is posted, if the calls are to run there.
    static std::shared_ptr<CallQueue> make();
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    QObject* receiver() const { return _receiver; }

    // Queues `call` and wakes the receiver's thread; false, with `call` dropped, once the queue is closed.
    bool post(std::function<void()> call);

    // On the receiver's thread: runs now every call queued so far, as a wake-up of its event loop would.
    void deliver_now() { _run(shared_from_this()); }

    // From here on every call is dropped: those queued and not yet run, and every later one. On the receiver's
    // thread, whose receiver goes with it. Safe to call more than once.
    void close();

private:
    CallQueue();
    // On the receiver's thread: every call queued so far, in order, unless the queue closes on the way (a call may
    // close it from a nested event loop). It holds the queue itself, since closing also drops the connection that
    // called it.
    static void _run(std::shared_ptr<CallQueue> queue);

    std::mutex _mutex;
    bool _open = true;
    std::vector<std::function<void()>> _queued;
    QObject* _receiver = nullptr;
    int _wake_read = -1;
    int _wake_write = -1;
};

} // namespace stovrin::base
