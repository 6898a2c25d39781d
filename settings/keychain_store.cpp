#include "settings/keychain_store.h"

#include "base/call_queue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <mutex>

namespace stovrin::settings {
namespace {

// An address of a transport that no D-Bus library knows: each fails to connect at once, and none launches a bus.
constexpr const char* NO_SESSION_BUS = "disabled:";

QThread* keychain_thread = nullptr;

// Stops the thread with the application object; late answers of the store are dropped with it.
void stop_keychain_thread() {
    keychain_thread->quit();
    keychain_thread->wait(QDeadlineTimer(3000));
}

// The calls for the thread that runs every QtKeychain job of the process, started by the first call. QtKeychain
// queues its jobs through one object, made on the thread of the first job and reached by each finishing job
// through that thread's event loop: all jobs must start on one thread whose loop keeps running.
// Like the queue for the GUI thread below, it lives as long as the process and is never closed.
base::CallQueue& keychain_calls() {
    static const std::shared_ptr<base::CallQueue>* const calls = [] {
        keychain_thread = new QThread;
        keychain_thread->setObjectName(QStringLiteral("keychain"));
        auto* queue = new std::shared_ptr<base::CallQueue>(base::CallQueue::make());
        (*queue)->receiver()->moveToThread(keychain_thread);
        qAddPostRoutine(stop_keychain_thread);
        keychain_thread->start();
        return queue;
    }();
    return **calls;
}

// The calls for the GUI thread, where the answers of writes go; made by the first store, on that thread.
base::CallQueue& gui_calls() {
    static const std::shared_ptr<base::CallQueue>* const calls =
        new std::shared_ptr<base::CallQueue>(base::CallQueue::make());
    return **calls;
}

} // namespace

bool has_session_bus() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) {
        return address != NO_SESSION_BUS;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void forgo_session_bus_autolaunch() {
    if (!has_session_bus()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS);
    }
}

// One read of several ids, filled in on the keychain thread and waited for on the caller's.
struct KeychainStore::Reading {
    const std::vector<std::string> ids;
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t unanswered;
    std::map<std::string, std::string> found;
    // Whether a read failed for want of a store rather than of an entry.
    bool no_store = false;

    explicit Reading(std::vector<std::string> wanted) : ids(std::move(wanted)), unanswered(ids.size()) {}
};

struct KeychainStore::Writes {
    int in_flight = 0;
    QEventLoop* wait = nullptr;
};

KeychainStore::KeychainStore(QString service)
    : _service(std::move(service)), _writes(std::make_shared<Writes>()), _no_session_bus(!has_session_bus()) {
    gui_calls();
}

KeyStore::Reach KeychainStore::reach() const {
    if (_no_session_bus) {
        return Reach::NoSessionBus;
    }
    return _unanswered ? Reach::NoAnswer : Reach::Keeps;
}

// Jobs still running are left alone: QtKeychain deletes each one when it finishes, and deleting a job that waits
// on the Secret Service would leave its callback with a dangling job.
KeychainStore::~KeychainStore() = default;

std::shared_ptr<KeychainStore::Reading> KeychainStore::_start_reading(const std::vector<std::string>& ids) const {
    auto reading = std::make_shared<Reading>(ids);
    keychain_calls().post([service = _service, reading] {
        for (const std::string& id : reading->ids) {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setAutoDelete(true);
            job->setKey(QString::fromStdString(id));
            QObject::connect(job, &QKeychain::Job::finished, [reading, id](QKeychain::Job* done) {
                const std::lock_guard lock(reading->mutex);
                if (done->error() == QKeychain::NoError) {
                    reading->found[id] = static_cast<QKeychain::ReadPasswordJob*>(done)->textData().toStdString();
                } else if (done->error() != QKeychain::EntryNotFound) {
                    reading->no_store = true;
                }
                if (--reading->unanswered == 0) {
                    reading->answered.notify_all();
                }
            });
            job->start();
        }
    });
    return reading;
}

void KeychainStore::start_reading(const std::vector<std::string>& ids) {
    _ahead = ids.empty() || _no_session_bus ? nullptr : _start_reading(ids);
}

std::map<std::string, std::string> KeychainStore::read_keys(const std::vector<std::string>& ids,
                                                            std::chrono::milliseconds bound) {
    std::shared_ptr<Reading> reading = std::exchange(_ahead, nullptr);
    if (ids.empty() || _no_session_bus) {
        return {};
    }
    // The read ahead serves the same ids; answers it had before are as good as new ones.
    if (reading == nullptr || reading->ids != ids) {
        reading = _start_reading(ids);
    }
    std::unique_lock lock(reading->mutex);
    const bool answered = reading->answered.wait_for(lock, bound, [&reading] { return reading->unanswered == 0; });
    _unanswered = !answered || reading->no_store;
    // Answers that arrive after the deadline go to the reading alone, which its jobs keep until they finish.
    return reading->found;
}

void KeychainStore::write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) {
    ++_writes->in_flight;
    // Runs on this thread, where the job's answer comes back.
    auto answer = [writes = std::weak_ptr<Writes>(_writes), done = std::move(done)](bool ok) {
        const std::shared_ptr<Writes> alive = writes.lock();
        if (alive == nullptr) {
            return;
        }
        if (--alive->in_flight == 0 && alive->wait != nullptr) {
            alive->wait->quit();
        }
        if (done) {
            done(ok);
        }
    };
    if (_no_session_bus) {
        gui_calls().post([answer = std::move(answer)] { answer(false); });
        return;
    }
    keychain_calls().post([service = _service, id, key = QString::fromStdString(key), answer = std::move(answer)] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(id));
        job->setTextData(key);
        QObject::connect(job, &QKeychain::Job::finished, [answer](QKeychain::Job* finished) {
            const bool ok = finished->error() == QKeychain::NoError;
            gui_calls().post([answer, ok] { answer(ok); });
        });
        job->start();
    });
}

void KeychainStore::wait_for_writes(std::chrono::milliseconds bound) {
    if (_writes->in_flight == 0) {
        return;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(bound);
    _writes->wait = &loop;
    loop.exec();
    _writes->wait = nullptr;
}

} // namespace stovrin::settings
