/*
 * Keeps keys in a map in memory and logs every read and write asked for, even those that fail. A
 * write finishes at once or, when deferred, in a queued call from the event loop; both paths share
 * one last step.
 */
#include "support/memory_key_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace stovrin::settings {

std::map<std::string, std::string> MemoryKeyStore::read_keys(const std::vector<std::string>& ids,
                                                             std::chrono::milliseconds /*bound*/) {
    std::map<std::string, std::string> found;
    for (const std::string& id : ids) {
        _reads.push_back(id);
        const auto entry = _entries.find(id);
        if (_available && entry != _entries.end()) {
            found.insert(*entry);
        }
    }
    return found;
}

void MemoryKeyStore::write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) {
    _writes.emplace_back(id, key);
    if (!_deferred) {
        const bool ok = _finish_write(id, key);
        if (done) {
            done(ok);
        }
        return;
    }
    // Counts queued writes; wait_for_writes() runs the event loop until it is 0 or the time is up.
    ++_in_flight;
    QMetaObject::invokeMethod(
        &_context,
        [this, id, key, done = std::move(done)] {
            --_in_flight;
            const bool ok = _finish_write(id, key);
            if (done) {
                done(ok);
            }
        },
        Qt::QueuedConnection);
}

void MemoryKeyStore::wait_for_writes(std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    while (_in_flight > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool MemoryKeyStore::_finish_write(const std::string& id, const std::string& key) {
    // Judged when the write finishes, so a deferred one follows the flags of that moment, not
    // those of the call.
    if (!_available || _fail_writes) {
        return false;
    }
    _entries[id] = key;
    return true;
}

} // namespace stovrin::settings
