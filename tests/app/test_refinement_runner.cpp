/*
 * Exercises RefinementRunner from the GUI thread: a task runs on another thread, and its reply or
 * error text must come back through the event loop to one of two callbacks. Delivered records what
 * the callbacks receive, and Gate lets a test hold a task back or learn whether its outcome was
 * handed over. Blocking on a Gate leaves the event loop idle, while the QTRY macros and settle()
 * run it, so the order of these calls decides which moment between task end and delivery is
 * tested.
 */
#include "app/refinement_runner.h"
#include "providers/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using stovrin::RefinementRunner;

namespace {

// What reached the GUI thread, and on which thread it ran.
struct Delivered {
    QStringList replies;
    QStringList errors;
    // Set with |=, so a single callback on the wrong thread stays recorded whatever later
    // callbacks do.
    bool off_gui_thread = false;

    // The returned function captures this, so the object must stay in place for as long as a
    // callback can still run. The tests declare it before the runner, which is therefore destroyed
    // first.
    std::function<void(const QString&)> on_reply() {
        return [this](const QString& text) {
            off_gui_thread |= QThread::currentThread() != qApp->thread();
            replies << text;
        };
    }
    std::function<void(const QString&)> on_error() {
        return [this](const QString& text) {
            off_gui_thread |= QThread::currentThread() != qApp->thread();
            errors << text;
        };
    }
};

// A gate that a task waits at until the test opens it, and the report of the post that followed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Empty until a report arrives, which keeps "no report yet" apart from a report of false.
    std::optional<bool> handed_over;

    void wait_open() {
        std::unique_lock lock(mutex);
        // The predicate covers a release() that came before the wait as well as spurious wake-ups.
        // After 20 seconds the task goes on even if the gate is still shut, so a failed test can't
        // leave it blocked for good.
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void posted(bool handed) {
        const std::lock_guard lock(mutex);
        handed_over = handed;
        changed.notify_all();
    }
    // Blocks the calling thread without processing events, so a posted outcome stays queued
    // meanwhile. On time-out the result is empty, which equals neither true nor false and so fails
    // the caller's comparison.
    std::optional<bool> wait_posted() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return handed_over.has_value(); });
        return handed_over;
    }
};

// Runs the event loop for a while, so that anything posted has had every chance to arrive.
void settle() {
    QElapsedTimer timer;
    timer.start();
    // Proving that nothing arrives needs a fixed wait, as there is no event to wait for. Each pass
    // handles pending events for up to 20 ms until 200 ms have gone by.
    while (timer.elapsed() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

class TestRefinementRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reply_arrives_on_the_gui_thread() {
        std::atomic<bool> task_off_gui{false};
        Delivered got;
        RefinementRunner runner;
        QThread* const gui = QThread::currentThread();
        runner.run_then_callback(
            [&task_off_gui, gui] {
                task_off_gui = QThread::currentThread() != gui;
                // The three escaped bytes are the UTF-8 form of U+2014, so the comparison below
                // also checks that the reply is decoded as UTF-8.
                return std::string("Refined \xE2\x80\x94 text");
            },
            got.on_reply(), got.on_error());
        QTRY_COMPARE_WITH_TIMEOUT(got.replies.size(), 1, 10000);
        QCOMPARE(got.replies[0], QStringLiteral("Refined \u2014 text"));
        QVERIFY(got.errors.isEmpty());
        QVERIFY(task_off_gui);
        QVERIFY(!got.off_gui_thread);
    }

    // Qt Test runs the test of the same name without _data once for each row; the column names
    // must match those in its QFETCH lines.
    void failures_become_error_text_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("message");
        QTest::newRow("runtime error") << 0 << QStringLiteral("HTTP 500: boom");
        QTest::newRow("runtime error without a message") << 1 << QStringLiteral("RuntimeError: Unknown error");
        QTest::newRow("time-out without a message") << 2 << QStringLiteral("TimeoutError: Unknown error");
        QTest::newRow("standard exception without a message") << 3 << QStringLiteral("Error: Unknown error");
        QTest::newRow("not a standard exception") << 4 << QStringLiteral("Error: Unknown error");
        // The expected text is what the library's own what() returns for std::bad_alloc; the C++
        // standard leaves that wording to the implementation.
        QTest::newRow("out of memory") << 5 << QStringLiteral("std::bad_alloc");
        QTest::newRow("message in UTF-8") << 6 << QStringLiteral("Connection failed: caf\u00E9");
    }

    void failures_become_error_text() {
        QFETCH(int, thrown);
        QFETCH(QString, message);
        // Derives straight from std::exception, so an empty message here must give the general
        // "Error" prefix and not "RuntimeError".
        struct Silent : std::exception {
            const char* what() const noexcept override { return ""; }
        };
        Delivered got;
        RefinementRunner runner;
        runner.run_then_callback(
            [thrown]() -> std::string {
                switch (thrown) {
                case 0:
                    throw std::runtime_error("HTTP 500: boom");
                case 1:
                    throw std::runtime_error("");
                case 2:
                    throw stovrin::providers::TimeoutError("");
                case 3:
                    throw Silent();
                case 4:
                    throw 42;
                case 5:
                    throw std::bad_alloc();
                // Row 6 lands here: the bytes C3 A9 must arrive as the single character U+00E9.
                default:
                    throw std::runtime_error("Connection failed: caf\xC3\xA9");
                }
            },
            got.on_reply(), got.on_error());
        QTRY_COMPARE_WITH_TIMEOUT(got.errors.size(), 1, 10000);
        QCOMPARE(got.errors[0], message);
        QVERIFY(got.replies.isEmpty());
        QVERIFY(!got.off_gui_thread);
    }

    // Each run hands back its own outcome, whatever order the workers finish in.
    void runs_are_independent() {
        Delivered got;
        RefinementRunner runner;
        Gate first;
        runner.run_then_callback(
            [&first] {
                first.wait_open();
                return std::string("first");
            },
            got.on_reply(), got.on_error());
        runner.run_then_callback([] { return std::string("second"); }, got.on_reply(), got.on_error());
        // The first task is still held at its gate, so the list can contain only the second reply.
        // Once released, the first is appended after it.
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, QStringList{QStringLiteral("second")}, 10000);
        first.release();
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, (QStringList{QStringLiteral("second"), QStringLiteral("first")}), 10000);
    }

    void dropped_when_gone_before_the_post_data() {
        QTest::addColumn<bool>("destroy_runner");
        QTest::addColumn<bool>("fail");
        QTest::newRow("dropped, reply") << false << false;
        QTest::newRow("dropped, error") << false << true;
        QTest::newRow("runner destroyed, reply") << true << false;
        QTest::newRow("runner destroyed, error") << true << true;
    }

    // The receiver goes away while the task still runs: its outcome is never posted, never delivered.
    void dropped_when_gone_before_the_post() {
        QFETCH(bool, destroy_runner);
        QFETCH(bool, fail);
        Delivered got;
        // Shared between the test, the task and the report callback, so the gate outlives
        // whichever of them finishes first, even when the runner is destroyed early.
        auto gate = std::make_shared<Gate>();
        auto runner = std::make_unique<RefinementRunner>([gate](bool handed) { gate->posted(handed); });
        runner->run_then_callback(
            [gate, fail]() -> std::string {
                gate->wait_open();
                if (fail) {
                    throw std::runtime_error("late failure");
                }
                return "late reply";
            },
            got.on_reply(), got.on_error());
        // The gate is still shut, so the task can't have produced its outcome when the receiver
        // goes away.
        if (destroy_runner) {
            runner.reset();
        } else {
            runner->drop_pending_outcomes();
        }
        gate->release();
        // An explicit false is required: the worker finished and reported that its outcome was not
        // handed over.
        QCOMPARE(gate->wait_posted(), std::optional<bool>(false));
        settle();
        QVERIFY(got.replies.isEmpty());
        QVERIFY(got.errors.isEmpty());
    }

    // The worker has posted, but the event loop has not yet run it: dropping still keeps it from arriving.
    void dropped_when_gone_after_the_post() {
        Delivered got;
        auto gate = std::make_shared<Gate>();
        RefinementRunner runner([gate](bool handed) { gate->posted(handed); });
        runner.run_then_callback([] { return std::string("posted"); }, got.on_reply(), got.on_error());
        // Once true is reported the outcome is queued but undelivered, since no events have been
        // processed since the run began. Dropping must therefore stop a call already in the queue.
        QCOMPARE(gate->wait_posted(), std::optional<bool>(true));
        runner.drop_pending_outcomes();
        settle();
        QVERIFY(got.replies.isEmpty());
        QVERIFY(got.errors.isEmpty());
        // A later run is dropped too, and dropping again is harmless.
        runner.drop_pending_outcomes();
        std::atomic<bool> ran{false};
        runner.run_then_callback(
            [&ran] {
                ran = true;
                return std::string("after");
            },
            got.on_reply(), got.on_error());
        // Shows that the task still runs after a drop, so the empty reply list below is due to the
        // outcome being discarded.
        QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
        settle();
        QVERIFY(got.replies.isEmpty());
    }

    // Without the drop, the post that the worker reports as handed over is the one that arrives.
    void handed_over_is_delivered() {
        Delivered got;
        auto gate = std::make_shared<Gate>();
        RefinementRunner runner([gate](bool handed) { gate->posted(handed); });
        runner.run_then_callback([] { return std::string("kept"); }, got.on_reply(), got.on_error());
        QCOMPARE(gate->wait_posted(), std::optional<bool>(true));
        QVERIFY(got.replies.isEmpty()); // not before the event loop runs
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, QStringList{QStringLiteral("kept")}, 10000);
    }
};

// Creates a QCoreApplication without any GUI, which supplies the qApp and event loop the tests
// rely on.
QTEST_GUILESS_MAIN(TestRefinementRunner)
#include "test_refinement_runner.moc"
