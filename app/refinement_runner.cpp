#include "app/refinement_runner.h"

#include "providers/errors.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace stovrin {

// The link from workers back to the GUI thread. A worker queues its outcome under the lock, and only while the
// link is open, then wakes the GUI thread through a pipe; the GUI thread takes the queue under the same lock. The
// hand-over is ordered by this lock alone, which ThreadSanitizer sees (a queued Qt call is ordered by Qt's own
// futex lock, which it cannot see, so its reports on Qt's event queue could not tell a fault from a false alarm).
// Closing the link empties the queue and stops further queueing, so a late outcome is dropped instead of reaching a
// destroyed object. Workers share the link, pipe included, so that one finishing after the runner is gone still
// finds it whole; it only sees the link closed.
struct HandBack {
    std::mutex mutex;
    bool open = true;
    std::vector<std::function<void()>> queued;
    QObject* receiver = nullptr; // wakes the GUI thread when the pipe could not be made
    std::function<void(bool handed_over)> on_posted;
    int wake_read = -1;
    int wake_write = -1;

    HandBack() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read = ends[0];
            wake_write = ends[1];
        }
    }
    ~HandBack() {
        if (wake_read >= 0) {
            ::close(wake_read);
            ::close(wake_write);
        }
    }
    HandBack(const HandBack&) = delete;
    HandBack& operator=(const HandBack&) = delete;
};

namespace {

// Runs on the GUI thread: every outcome queued so far, in order, unless the link closes on the way (a callback may
// close the window from a nested event loop). It holds the link itself, since a callback may also drop the
// connection that called it.
void deliver(std::shared_ptr<HandBack> hand_back) {
    if (hand_back->wake_read >= 0) {
        char drained[64];
        while (::read(hand_back->wake_read, drained, sizeof drained) > 0) {
        }
    }
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(hand_back->mutex);
        calls.swap(hand_back->queued);
    }
    for (auto& call : calls) {
        {
            const std::lock_guard lock(hand_back->mutex);
            if (!hand_back->open) {
                return;
            }
        }
        call();
    }
}

void post(const std::shared_ptr<HandBack>& hand_back, std::function<void()> call) {
    bool handed_over = false;
    {
        const std::lock_guard lock(hand_back->mutex);
        if (hand_back->open) {
            hand_back->queued.push_back(std::move(call));
            handed_over = true;
            if (hand_back->wake_write >= 0) {
                // A full pipe already holds a wake-up that has not been read, so a refused write loses nothing.
                const char wake = 1;
                [[maybe_unused]] const auto written = ::write(hand_back->wake_write, &wake, 1);
            } else {
                QMetaObject::invokeMethod(
                    hand_back->receiver, [hand_back] { deliver(hand_back); }, Qt::QueuedConnection);
            }
        }
    }
    if (hand_back->on_posted) {
        hand_back->on_posted(handed_over);
    }
}

// The body of one worker: it owns its task and callbacks and touches nothing of the GUI but the post.
void run(const std::shared_ptr<HandBack>& hand_back, const std::function<std::string()>& task,
         const std::function<void(const QString&)>& on_reply, const std::function<void(const QString&)>& on_error) {
    try {
        const QString result = QString::fromStdString(task());
        post(hand_back, [on_reply, result] { on_reply(result); });
    } catch (const std::exception& e) {
        std::string message = e.what();
        if (message.empty()) {
            message = providers::error_kind_name(e) + ": Unknown error";
        }
        try {
            const QString text = QString::fromStdString(message);
            post(hand_back, [on_error, text] { on_error(text); });
        } catch (...) {
        }
    } catch (...) {
        try {
            post(hand_back, [on_error] { on_error(QStringLiteral("Error: Unknown error")); });
        } catch (...) {
        }
    }
}

} // namespace

RefinementRunner::RefinementRunner(std::function<void(bool handed_over)> on_posted)
    : _hand_back(std::make_shared<HandBack>()) {
    _hand_back->receiver = new QObject();
    _hand_back->on_posted = std::move(on_posted);
    if (_hand_back->wake_read >= 0) {
        auto* wake = new QSocketNotifier(_hand_back->wake_read, QSocketNotifier::Read, _hand_back->receiver);
        QObject::connect(wake, &QSocketNotifier::activated, _hand_back->receiver,
                         [hand_back = _hand_back] { deliver(hand_back); });
    }
}

RefinementRunner::~RefinementRunner() {
    drop_pending_outcomes();
}

void RefinementRunner::run_then_callback(std::function<std::string()> task,
                                         std::function<void(const QString& reply)> on_reply,
                                         std::function<void(const QString& error)> on_error) {
    std::thread(run, _hand_back, std::move(task), std::move(on_reply), std::move(on_error)).detach();
}

void RefinementRunner::drop_pending_outcomes() {
    QObject* receiver = nullptr;
    std::vector<std::function<void()>> dropped;
    {
        const std::lock_guard lock(_hand_back->mutex);
        _hand_back->open = false;
        dropped.swap(_hand_back->queued);
        receiver = std::exchange(_hand_back->receiver, nullptr);
    }
    delete receiver; // and the wake-up notifier with it
}

} // namespace stovrin
