#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stovrin::settings {

// The seam between the settings record and the operating system's credential store: one entry per key id,
// holding that key id's API key as text. Every call happens on the GUI thread; a read started ahead may run on a
// thread of the store's own.
class KeyStore {
public:
    // How far the store reaches: whether, as far as it has found, the keys written to it outlive the run.
    enum class Reach {
        Keeps,        // nothing has failed so far
        NoSessionBus, // the process has no session bus to reach a credential store through
        NoAnswer,     // a read found no credential store to answer it, or none that answered in time
    };

    virtual ~KeyStore() = default;

    virtual Reach reach() const { return Reach::Keeps; }

    // Reads the given key ids, all together, waiting at most `bound`; ids without an entry, or whose read failed
    // or did not finish in time, are absent from the result.
    virtual std::map<std::string, std::string> read_keys(const std::vector<std::string>& ids,
                                                         std::chrono::milliseconds bound) = 0;

    // Starts reading `ids` ahead, so that the read_keys call for the same ids that follows finds the answer ready
    // or in flight, while the caller does other work in between. A store that answers at once ignores it.
    virtual void start_reading(const std::vector<std::string>& ids) { static_cast<void>(ids); }

    // Starts replacing the entry of `id`; `done(ok)` runs later on the calling thread's event loop, or at once.
    virtual void write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) = 0;

    // Waits, processing events, until no write is in flight or `bound` has passed.
    virtual void wait_for_writes(std::chrono::milliseconds bound) = 0;
};

} // namespace stovrin::settings
