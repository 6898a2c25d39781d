#include "settings/keychain_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace stovrin::settings {

KeychainStore::KeychainStore(QString service) : _service(std::move(service)) {}

// Jobs still running are left alone: QtKeychain deletes each one when it finishes, and deleting a job that waits
// on the Secret Service would leave its callback with a dangling job.
KeychainStore::~KeychainStore() = default;

std::map<std::string, std::string> KeychainStore::read_keys(const std::vector<std::string>& ids,
                                                            std::chrono::milliseconds bound) {
    std::map<std::string, std::string> found;
    if (ids.empty()) {
        return found;
    }
    QEventLoop loop;
    // Answers that arrive after the deadline find this context gone and are dropped.
    QObject context;
    std::size_t unanswered = ids.size();
    for (const std::string& id : ids) {
        auto* job = new QKeychain::ReadPasswordJob(_service);
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(id));
        QObject::connect(job, &QKeychain::Job::finished, &context,
                         [&found, &unanswered, &loop, id](QKeychain::Job* done) {
                             if (done->error() == QKeychain::NoError) {
                                 found[id] = static_cast<QKeychain::ReadPasswordJob*>(done)->textData().toStdString();
                             }
                             if (--unanswered == 0) {
                                 loop.quit();
                             }
                         });
        job->start();
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(bound);
    if (unanswered > 0) {
        loop.exec();
    }
    return found;
}

void KeychainStore::write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(id));
    job->setTextData(QString::fromStdString(key));
    ++_writes_in_flight;
    QObject::connect(job, &QKeychain::Job::finished, &_context, [this, done = std::move(done)](QKeychain::Job* job) {
        --_writes_in_flight;
        if (_writes_in_flight == 0 && _write_wait != nullptr) {
            _write_wait->quit();
        }
        if (done) {
            done(job->error() == QKeychain::NoError);
        }
    });
    job->start();
}

void KeychainStore::wait_for_writes(std::chrono::milliseconds bound) {
    if (_writes_in_flight == 0) {
        return;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(bound);
    _write_wait = &loop;
    loop.exec();
    _write_wait = nullptr;
}

} // namespace stovrin::settings
