#pragma once

#include "settings/key_store.h"

#include <QObject>

#include <utility>

namespace stovrin::settings {

// An in-memory credential store for tests of the window: a map of entries, switches that make the store
// unavailable or make its writes fail, and a record of every write asked for. Writes answer at once, or, when
// deferred, later on the event loop as the real store does.
class MemoryKeyStore final : public KeyStore {
public:
    MemoryKeyStore() = default;
    Q_DISABLE_COPY_MOVE(MemoryKeyStore)

    std::map<std::string, std::string> read_keys(const std::vector<std::string>& ids,
                                                 std::chrono::milliseconds bound) override;
    // Answers come at read_keys as ever; only the ids asked for ahead are noted.
    void start_reading(const std::vector<std::string>& ids) override {
        _reads_ahead.insert(_reads_ahead.end(), ids.begin(), ids.end());
    }
    void write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) override;
    void wait_for_writes(std::chrono::milliseconds bound) override;

    // Unavailable: reads find nothing and writes fail.
    void set_available(bool available) { _available = available; }
    // The store is there, but refuses every write.
    void set_fail_writes(bool fail) { _fail_writes = fail; }
    // What the store says of its reach (Reach::Keeps unless set).
    void set_reach(Reach reach) { _reach = reach; }
    Reach reach() const override { return _reach; }
    // Writes answer from the event loop instead of inside write_key.
    void set_deferred(bool deferred) { _deferred = deferred; }

    void set_entry(const std::string& id, const std::string& key) { _entries[id] = key; }
    const std::map<std::string, std::string>& entries() const { return _entries; }
    // Every write asked for, in order, whatever its outcome.
    const std::vector<std::pair<std::string, std::string>>& writes() const { return _writes; }
    // The ids of every read asked for, in order.
    const std::vector<std::string>& reads() const { return _reads; }
    // The ids of every read started ahead, in order.
    const std::vector<std::string>& reads_ahead() const { return _reads_ahead; }
    int writes_in_flight() const { return _in_flight; }

private:
    bool _finish_write(const std::string& id, const std::string& key);

    std::map<std::string, std::string> _entries;
    std::vector<std::pair<std::string, std::string>> _writes;
    std::vector<std::string> _reads;
    std::vector<std::string> _reads_ahead;
    bool _available = true;
    bool _fail_writes = false;
    bool _deferred = false;
    Reach _reach = Reach::Keeps;
    int _in_flight = 0;
    QObject _context;
};

} // namespace stovrin::settings
