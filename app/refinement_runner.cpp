#include "app/refinement_runner.h"

#include "providers/errors.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <thread>

namespace stovrin {

// The link from workers back to the GUI thread. A worker posts only while `target` is set; the runner clears it
// under the lock before it goes away, so a late outcome is dropped instead of reaching a destroyed object.
struct HandBack {
    std::mutex mutex;
    QObject* target = nullptr;
    std::function<void(bool handed_over)> on_posted;
};

namespace {

// Qt's event queue already orders a queued call after the worker that posted it, but through a futex lock that
// ThreadSanitizer cannot see. Holding this lock while posting and taking it first on arrival gives the same order
// in a form it checks, so the outcome's hand-over stays under its watch; uncontended, it costs next to nothing.
std::mutex& post_order() {
    static std::mutex order;
    return order;
}

void post(const std::shared_ptr<HandBack>& hand_back, std::function<void()> call) {
    bool handed_over = false;
    {
        std::lock_guard lock(hand_back->mutex);
        if (hand_back->target != nullptr) {
            const std::lock_guard order(post_order());
            handed_over = QMetaObject::invokeMethod(
                hand_back->target,
                [call = std::move(call)] {
                    { const std::lock_guard arrived(post_order()); }
                    call();
                },
                Qt::QueuedConnection);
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
    _hand_back->target = new QObject();
    _hand_back->on_posted = std::move(on_posted);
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
    QObject* target = nullptr;
    {
        std::lock_guard lock(_hand_back->mutex);
        target = _hand_back->target;
        _hand_back->target = nullptr;
    }
    delete target; // drops any outcome already posted but not yet delivered
}

} // namespace stovrin
