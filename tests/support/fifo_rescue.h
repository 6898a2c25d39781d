#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace stovrin::test {

// Keeps a test of code that must never wait on a named pipe without a writer from hanging when that code waits
// after all. Once the grace period has passed without finish(), a thread opens the pipe for writing and closes it
// again, every tenth of a second until finish(): a reader held in open() then goes on, and reads end of file. The
// test then fails on what finish() answers and on the outcome instead of blocking until the run's time-out. Code
// that does not wait is done long before the grace period ends and never meets a writer.
class FifoRescue final {
public:
    explicit FifoRescue(const QString& fifo, std::chrono::seconds grace = std::chrono::seconds(10))
        : _path(QFile::encodeName(fifo)), _thread([this, grace] { run(grace); }) {}
    ~FifoRescue() { finish(); }
    Q_DISABLE_COPY_MOVE(FifoRescue)

    // Stops the thread; whether it had to open the pipe for writing.
    bool finish() {
        {
            const std::lock_guard lock(_mutex);
            _finished = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) {
            _thread.join();
        }
        return _rescued;
    }

private:
    void run(std::chrono::seconds grace) {
        std::unique_lock lock(_mutex);
        if (_wake.wait_for(lock, grace, [this] { return _finished; })) {
            return;
        }
        do {
            // Without O_NONBLOCK this open would itself wait for a reader; with it, it fails while there is none.
            const int fd = ::open(_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                _rescued = true;
            }
        } while (!_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return _finished; }));
    }

    const QByteArray _path;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _finished = false;
    bool _rescued = false;
    std::thread _thread;
};

} // namespace stovrin::test
