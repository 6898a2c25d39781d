#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace stovrin::test {

// Measures how long the GUI thread goes without getting back to its event loop's wait. Two figures:
// - stretches: the time between two waits of the event loop for events (read through the poll function of
//   glib's main context, which the Qt event dispatcher waits in). Anything a handler does, waiting on a socket or
//   a lock included, falls into one stretch; time the thread spends asleep in the loop's own wait does not.
// - gaps: the time between two ticks of a 1-ms timer, as a user would feel it; this also holds the time the
//   thread sleeps in the loop's wait beyond the timer's due time, which on a loaded machine is the scheduler's.
// Of both, the part that the thread spent runnable but waiting for a processor (from its schedstat) is noted
// apart, since that is the machine's doing, not the program's; the part it spent on a processor comes from the
// thread's own CPU clock, and the rest is time it was blocked (asleep in a call other than the loop's wait).
// Only the CPU and blocked parts are the program's own, and neither grows because other work shares the machine.
class GuiStallProbe final : public QObject {
public:
    struct Span {
        double at_ms = 0; // where it began, from the start of the run
        double wall_ms = 0;
        double queued_ms = 0; // runnable but not running
        double cpu_ms = 0;    // running
        double own_ms() const { return wall_ms - queued_ms; }
        double blocked_ms() const { return wall_ms - queued_ms - cpu_ms; }
    };

    GuiStallProbe();
    ~GuiStallProbe() override;
    Q_DISABLE_COPY_MOVE(GuiStallProbe)

    // Runs the event loop, calls `start` at its first timer tick, and goes on until `done` holds or `timeout`
    // has passed, and then for `settle` more; returns whether `done` held. The stretch in which `start` ran, the
    // one in which `done` came to hold and those after are kept apart from the others, since they hold the work
    // of starting, of whatever made `done` true, and of its aftermath (painting, say).
    bool run(const std::function<void()>& start, const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds settle = std::chrono::milliseconds(0));

    // Whether the loop's waits could be seen; without them the stretches are the timer's gaps.
    bool sees_waits() const { return _waits > 0; }
    // The measured stretch with the longest own part.
    Span longest_stretch() const { return sees_waits() ? _longest_stretch : _longest_gap_own; }
    // The measured stretch with the most time on a processor, and the one with the most time blocked.
    Span longest_cpu_stretch() const { return sees_waits() ? _longest_cpu : _longest_gap_own; }
    Span longest_blocked_stretch() const { return sees_waits() ? _longest_blocked : _longest_gap_own; }
    Span start_stretch() const { return _start_stretch; }
    Span final_stretch() const { return _final_stretch; }
    Span longest_after() const { return _longest_after; }
    // The measured timer gap with the longest wall time, and the one with the longest own part.
    Span longest_gap() const { return _longest_gap; }
    Span longest_gap_own() const { return _longest_gap_own; }
    int ticks() const { return _ticks; }
    int waits() const { return _waits; }
    int stretches() const { return _stretches; }
    double measured_ms() const { return _measured_ms; }

    // What the GUI thread handled in the stretch with the most time on a processor: "receiver class:event type"
    // for each event, in order, for the report when a bound is exceeded.
    QStringList busiest_events() const;

    // Called by the poll hook on the thread that runs the loop.
    void _before_wait();
    void _after_wait();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Times {
        qint64 wall_ns = 0;
        qint64 cpu_ns = -1;   // on a processor, from the thread's CPU clock
        qint64 delay_ns = -1; // waiting on a run queue
    };
    // This thread's times so far; -1 where the kernel does not say.
    Times _now() const;
    static Span _span(const Times& from, const Times& to);

    int _schedstat = -1;
    QTimer _timer;
    QElapsedTimer _clock;

    // State of one run.
    const std::function<bool()>* _done = nullptr;
    enum class Phase { Before, Running, Done } _phase = Phase::Before;
    bool _start_in_stretch = false;
    Times _last_wake;
    Times _last_tick;

    // Kept as they come, and written out only for the report: formatting on the way would add to the stretches.
    struct Seen {
        const char* receiver;
        int type;
    };
    std::vector<Seen> _events;
    std::vector<Seen> _busiest_events;
    Span _longest_stretch;
    Span _longest_cpu;
    Span _longest_blocked;
    Span _start_stretch;
    Span _final_stretch;
    Span _longest_after;
    Span _longest_gap;
    Span _longest_gap_own;
    int _ticks = 0;
    int _waits = 0;
    int _stretches = 0;
    double _measured_ms = 0;
};

} // namespace stovrin::test
