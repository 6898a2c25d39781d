#pragma once

#include "settings/key_store.h"

#include <QObject>
#include <QString>

class QEventLoop;

namespace stovrin::settings {

// The credential store of the desktop through QtKeychain (the Secret Service on Linux). Entries live under one
// service name with the key id as their key. No call waits without bound: a read that the store does not answer
// in time counts as absent, and writes report back through the event loop.
class KeychainStore final : public KeyStore {
public:
    static constexpr const char* SERVICE = "stovrin";

    explicit KeychainStore(QString service = QString::fromLatin1(SERVICE));
    ~KeychainStore() override;
    Q_DISABLE_COPY_MOVE(KeychainStore)

    std::map<std::string, std::string> read_keys(const std::vector<std::string>& ids,
                                                 std::chrono::milliseconds bound) override;
    void write_key(const std::string& id, const std::string& key, std::function<void(bool ok)> done) override;
    void wait_for_writes(std::chrono::milliseconds bound) override;

private:
    QString _service;
    // Receives the answers of write jobs; its destruction drops answers that come after the store is gone.
    QObject _context;
    int _writes_in_flight = 0;
    QEventLoop* _write_wait = nullptr;
};

} // namespace stovrin::settings
