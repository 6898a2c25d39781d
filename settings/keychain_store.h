#pragma once

#include "settings/key_store.h"

#include <QString>

#include <memory>

namespace stovrin::settings {

// Whether the process has a session bus to reach the Secret Service through: an address in DBUS_SESSION_BUS_ADDRESS,
// or the user's bus in $XDG_RUNTIME_DIR/bus.
bool has_session_bus();
// Without a session bus, D-Bus libraries would start one of their own (dbus-launch's autolaunch on X11), which takes
// seconds and leaves a bus daemon and a keyring daemon running after the program ends; this gives the process an
// address that no library connects to or launches from, so that nothing is started. Called before any thread and
// any library that may reach for the bus.
void forgo_session_bus_autolaunch();

// The credential store of the desktop through QtKeychain (the Secret Service on Linux). Entries live under one
// service name with the key id as their key. Every job of the process runs on one thread of the store's own, so
// that the read at start can be in flight while the window is built, and a busy store never holds up the window's
// event loop. No call waits without bound: a read that the store does not answer in time counts as absent, and
// writes report back through the calling thread's event loop. Without a session bus (has_session_bus) it starts no
// job at all: reads find nothing and writes fail at once.
class KeychainStore final : public KeyStore {
public:
    static constexpr const char* SERVICE = "stovrin";

    explicit KeychainStore(QString service = QString::fromLatin1(SERVICE));
    ~KeychainStore() override;
    Q_DISABLE_COPY_MOVE(KeychainStore)

    std::map<std::string, std::string> read_keys(const std::vector<std::string>& ids,
                                                 std::chrono::milliseconds bound) override;
    void start_reading(const std::vector<std::string>& ids) override;
    void write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) override;
    void wait_for_writes(std::chrono::milliseconds bound) override;
    Reach reach() const override;

private:
    struct Reading;
    struct Writes;

    std::shared_ptr<Reading> _start_reading(const std::vector<std::string>& ids) const;

    QString _service;
    // The read that start_reading started, until read_keys takes it.
    std::shared_ptr<Reading> _ahead;
    // The answers of write jobs find this gone when they come after the store.
    std::shared_ptr<Writes> _writes;
    const bool _no_session_bus;
    // Whether a read found no store to answer it.
    bool _unanswered = false;
};

} // namespace stovrin::settings
