/*
 * Collects calls from other threads in a list and runs them in batches on the receiver's thread.
 * post() appends and wakes the event loop, _run() takes the whole list and works through it, and
 * close() empties it and deletes the receiver.
 */
#include "base/call_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace stovrin::base {

CallQueue::CallQueue() {
    int ends[2];
    // Non-blocking ends let the drain in _run() stop at an empty pipe, and keep post() from
    // waiting on a full one while it holds the mutex.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        _wake_read = ends[0];
        _wake_write = ends[1];
    }
}

std::shared_ptr<CallQueue> CallQueue::make() {
    // Not make_shared: the constructor is private.
    std::shared_ptr<CallQueue> queue(new CallQueue);
    queue->_receiver = new QObject();
    if (queue->_wake_read >= 0) {
        auto* wake = new QSocketNotifier(queue->_wake_read, QSocketNotifier::Read, queue->_receiver);
        // The connection owns a reference to the queue, so the queue lives at least until close()
        // deletes the receiver.
        QObject::connect(wake, &QSocketNotifier::activated, queue->_receiver, [queue] { _run(queue); });
    }
    return queue;
}

CallQueue::~CallQueue() {
    if (_wake_read >= 0) {
        ::close(_wake_read);
        ::close(_wake_write);
    }
}

bool CallQueue::post(std::function<void()> call) {
    const std::lock_guard lock(_mutex);
    if (!_open) {
        return false;
    }
    _queued.push_back(std::move(call));
    if (_wake_write >= 0) {
        // A full pipe already holds a wake-up that has not been read, so a refused write loses nothing.
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(_wake_write, &wake, 1);
    } else {
        QMetaObject::invokeMethod(
            _receiver, [queue = shared_from_this()] { _run(queue); }, Qt::QueuedConnection);
    }
    return true;
}

void CallQueue::_run(std::shared_ptr<CallQueue> queue) {
    if (queue->_wake_read >= 0) {
        char drained[64];
        // Drain before taking the list: a call posted in between leaves its byte for another,
        // perhaps empty, run. The other way round, its wake-up could be lost.
        while (::read(queue->_wake_read, drained, sizeof drained) > 0) {
        }
    }
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(queue->_mutex);
        // Calls run with the mutex released, so they may post; what they post waits for the next
        // run.
        calls.swap(queue->_queued);
    }
    for (const std::function<void()>& call : calls) {
        {
            const std::lock_guard lock(queue->_mutex);
            if (!queue->_open) {
                return;
            }
        }
        call();
    }
}

void CallQueue::close() {
    QObject* receiver = nullptr;
    // Outlives the lock, so destroying captured objects cannot deadlock by calling post().
    std::vector<std::function<void()>> dropped;
    {
        const std::lock_guard lock(_mutex);
        _open = false;
        dropped.swap(_queued);
        receiver = std::exchange(_receiver, nullptr);
    }
    delete receiver; // and the wake-up notifier with it
}

} // namespace stovrin::base
