/*
 * Times what the GUI thread does between two polls of glib's main context, and between two ticks
 * of a 1-ms timer. `PollHook` swaps the context's poll function for `hooked_poll`, which calls
 * `_after_wait` to stamp the start of a stretch and `_before_wait` to close and file it. `run`
 * drives both from one event loop: its tick calls `start`, watches `done` and files the gaps. The
 * phase goes from Before to Running to Done and decides which record a stretch goes to. The hook
 * reaches the probe through file-level globals, so one probe can run at a time.
 */
#include "gui_stall_probe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace stovrin::test {
namespace {

// glib's main context, reached by name: the dispatcher has already loaded glib, and the test needs no glib
// headers. The poll records are passed through untouched, so their layout does not matter here.
using PollFunc = int (*)(void* fds, unsigned int count, int timeout);
using ContextDefault = void* (*)();
using SetPollFunc = void (*)(void* context, PollFunc poll);
using GetPollFunc = PollFunc (*)(void* context);

// Globals because a glib poll function takes no user pointer.
GuiStallProbe* active_probe = nullptr;
pthread_t probe_thread;
PollFunc original_poll = nullptr;

int hooked_poll(void* fds, unsigned int count, int timeout) {
    // Decided once, so that a wait is reported either at both ends or not at all; another thread
    // polling this context is passed through unmeasured.
    const bool ours = active_probe != nullptr && pthread_equal(pthread_self(), probe_thread);
    if (ours) {
        active_probe->_before_wait();
    }
    const int result = original_poll(fds, count, timeout);
    if (ours) {
        active_probe->_after_wait();
    }
    return result;
}

// Puts the hook on the main context's poll function for as long as it lives, where the GUI thread's event
// dispatcher is glib's.
class PollHook final {
public:
    explicit PollHook(GuiStallProbe* probe) {
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib")) {
            // `_context` stays null on an early return, and the destructor then leaves glib alone;
            // `waits()` stays 0 and the accessors fall back to the timer gaps.
            return;
        }
        const auto context_default = reinterpret_cast<ContextDefault>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
        _set = reinterpret_cast<SetPollFunc>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
        const auto get = reinterpret_cast<GetPollFunc>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
        if (context_default == nullptr || _set == nullptr || get == nullptr) {
            return;
        }
        _context = context_default();
        // `hooked_poll` reads these three globals, so they are set before it is installed.
        original_poll = get(_context);
        active_probe = probe;
        probe_thread = pthread_self();
        _set(_context, hooked_poll);
    }
    ~PollHook() {
        if (_context != nullptr) {
            _set(_context, original_poll);
            active_probe = nullptr;
        }
    }
    Q_DISABLE_COPY_MOVE(PollHook)

private:
    void* _context = nullptr;
    SetPollFunc _set = nullptr;
};

} // namespace

GuiStallProbe::GuiStallProbe() {
    // As many as `eventFilter` records at most: recording an event never allocates inside a
    // measured stretch.
    _events.reserve(200);
    // Opened on the thread that runs the event loop: the file then keeps describing that thread.
    _schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
}

GuiStallProbe::~GuiStallProbe() {
    if (_schedstat >= 0) {
        ::close(_schedstat);
    }
}

GuiStallProbe::Times GuiStallProbe::_now() const {
    Times times;
    times.wall_ns = _clock.nsecsElapsed();
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) {
        times.cpu_ns = qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    }
    char text[128];
    // Reading at offset 0 each time gets fresh figures from the one open descriptor.
    const ssize_t got = _schedstat < 0 ? -1 : ::pread(_schedstat, text, sizeof text - 1, 0);
    if (got <= 0) {
        return times;
    }
    text[got] = '\0';
    // "<time on a processor> <time waiting on a run queue> <time slices>", in nanoseconds.
    char* end = nullptr;
    // Only moves `end` past the first number: "5000000 2000000 17" gives a delay of 2000000.
    static_cast<void>(std::strtoll(text, &end, 10));
    times.delay_ns = std::strtoll(end, nullptr, 10);
    return times;
}

GuiStallProbe::Span GuiStallProbe::_span(const Times& from, const Times& to) {
    Span span;
    span.at_ms = static_cast<double>(from.wall_ns) / 1e6;
    span.wall_ms = static_cast<double>(to.wall_ns - from.wall_ns) / 1e6;
    // A part unknown at either end stays 0, and its time then counts in what remains: without
    // schedstat, `own_ms` equals the wall time.
    if (from.cpu_ns >= 0 && to.cpu_ns >= 0) {
        span.cpu_ms = static_cast<double>(to.cpu_ns - from.cpu_ns) / 1e6;
    }
    if (from.delay_ns >= 0 && to.delay_ns >= 0) {
        span.queued_ms = static_cast<double>(to.delay_ns - from.delay_ns) / 1e6;
    }
    return span;
}

void GuiStallProbe::_before_wait() {
    if (_phase == Phase::Before) {
        return;
    }
    // Taken before `done` is called below, so that the check's own time stays out of the stretch.
    const Span stretch = _span(_last_wake, _now());
    if (_phase == Phase::Done) {
        if (stretch.own_ms() > _longest_after.own_ms()) {
            _longest_after = stretch;
        }
        return;
    }
    if (_start_in_stretch) {
        _start_in_stretch = false;
        _start_stretch = stretch;
        // `start` may fulfil `done` at once; the same stretch is then both the start and the final
        // one.
        if ((*_done)()) {
            _final_stretch = stretch;
            _phase = Phase::Done;
        }
        return;
    }
    if ((*_done)()) {
        _final_stretch = stretch;
        _phase = Phase::Done;
        return;
    }
    ++_stretches;
    if (stretch.own_ms() > _longest_stretch.own_ms()) {
        _longest_stretch = stretch;
    }
    // The three records are kept independently: 10 ms of wall time with 1 queued and 2 on a
    // processor is 9 own and 7 blocked, and may lead in one and not in another.
    if (stretch.cpu_ms > _longest_cpu.cpu_ms) {
        _longest_cpu = stretch;
        _busiest_events = _events;
    }
    if (stretch.blocked_ms() > _longest_blocked.blocked_ms()) {
        _longest_blocked = stretch;
    }
}

void GuiStallProbe::_after_wait() {
    ++_waits;
    // Cleared before the time is stamped, so that this work falls outside the new stretch.
    _events.clear();
    _last_wake = _now();
}

bool GuiStallProbe::eventFilter(QObject* watched, QEvent* event) {
    // Timer events are left out, or the probe's own ticks would fill the list.
    if (_phase == Phase::Running && _events.size() < 200 && event->type() != QEvent::Timer) {
        _events.push_back({watched->metaObject()->className(), int(event->type())});
    }
    // False lets the event go on to its receiver.
    return false;
}

QStringList GuiStallProbe::busiest_events() const {
    QStringList list;
    for (const Seen& seen : _busiest_events) {
        list << QStringLiteral("%1:%2").arg(QString::fromLatin1(seen.receiver)).arg(seen.type);
    }
    return list;
}

bool GuiStallProbe::run(const std::function<void()>& start, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
    _done = &done;
    _phase = Phase::Before;
    _start_in_stretch = false;
    _longest_stretch = _longest_cpu = _longest_blocked = _start_stretch = _final_stretch = _longest_after =
        _longest_gap = _longest_gap_own = {};
    _ticks = _waits = _stretches = 0;
    _events.clear();
    _busiest_events.clear();
    _measured_ms = 0;

    QEventLoop loop;
    bool held = false;
    qint64 done_ns = 0;
    bool start_gap = false;
    const auto tick = [&] {
        const Times now = _now();
        const Span gap = _span(_last_tick, now);
        _last_tick = now;
        if (_phase == Phase::Before) {
            _phase = Phase::Running;
            _start_in_stretch = true;
            start_gap = true;
            start();
            return;
        }
        // The first gap after `start` holds the run of `start` itself, so it is not measured.
        if (start_gap) {
            start_gap = false;
            return;
        }
        // Once `done` has held it is not asked again; ticks only wait for `settle` to pass.
        if (held) {
            if (now.wall_ns - done_ns >= std::chrono::nanoseconds(settle).count()) {
                loop.quit();
            }
            return;
        }
        if (done()) {
            // The loop may end before it waits again; the stretch that made `done` true ends here then.
            if (_phase != Phase::Done) {
                _final_stretch = _span(_last_wake, now);
                _phase = Phase::Done;
                // The stretches after `done` count from here, so the final one is not counted
                // twice.
                _last_wake = now;
            }
            held = true;
            done_ns = now.wall_ns;
            if (settle.count() <= 0) {
                loop.quit();
            }
            return;
        }
        ++_ticks;
        _measured_ms += gap.wall_ms;
        if (gap.wall_ms > _longest_gap.wall_ms) {
            _longest_gap = gap;
        }
        if (gap.own_ms() > _longest_gap_own.own_ms()) {
            _longest_gap_own = gap;
        }
    };
    const QMetaObject::Connection connection = connect(&_timer, &QTimer::timeout, &loop, tick);
    // With `loop` as its context, the shot is dropped if the loop is destroyed first.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // Must come before `_now`, which reads this clock; every wall time counts from here.
    _clock.start();
    _last_tick = _last_wake = _now();
    QCoreApplication::instance()->installEventFilter(this);
    {
        // Scoped so that glib's own poll function is back as soon as the loop ends.
        const PollHook hook(this);
        _timer.start();
        loop.exec();
        _timer.stop();
    }
    QCoreApplication::instance()->removeEventFilter(this);
    disconnect(connection);
    // `done` belongs to the caller and is only borrowed for the run.
    _done = nullptr;
    return held;
}

} // namespace stovrin::test
