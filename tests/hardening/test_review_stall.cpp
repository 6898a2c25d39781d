// The review of a 10 MiB result keeps the GUI thread free: while it opens (the comparison on its worker, the
// review's document built slice by slice, then put in the pane and painted), while its changes are stepped through
// from one end to the other, and while every change is left and then taken. The bound is on the thread's own
// processor time between two waits of its event loop, as in test_hostile_servers.
#include "app/change_review.h"
#include "app/review_view.h"
#include "gui_stall_probe.h"
#include "review/review.h"
#include "support/long_result.h"
#include "support/window_fixture.h"
#include "widgets/prose_edit.h"

#include <QAction>
#include <QTest>
#include <QTimer>

using namespace stovrin;
using stovrin::test::GuiStallProbe;

namespace {

// As in test_hostile_servers: the GUI thread's own processor time in one stretch, which the sanitizers multiply.
#ifndef STOVRIN_STALL_SCALE
#define STOVRIN_STALL_SCALE 1
#endif
constexpr double STALL_CPU_LIMIT_MS = 25.0 * STOVRIN_STALL_SCALE;
constexpr double STALL_BLOCKED_LIMIT_MS = 150.0;

constexpr std::size_t RESULT_BYTES = 10 * 1024 * 1024;

} // namespace

class TestReviewStall : public QObject {
    Q_OBJECT

    test::WindowFixture f;
    StovrinApp* app = nullptr;

    ChangeReview& review() { return app->change_review(); }
    QAction* action(WindowCommand command) { return review().action(command); }

    // Runs `start` and the event loop until `done`, and checks every stretch of the GUI thread in between.
    void measure(const char* what, const std::function<void()>& start, const std::function<bool()>& done) {
        // The pane paints what it shows at the end: the run goes on for that paint.
        GuiStallProbe probe;
        const bool ended = probe.run(start, done, std::chrono::seconds(240), std::chrono::milliseconds(300));
        QVERIFY2(ended, what);
        const std::pair<const char*, GuiStallProbe::Span> stretches[] = {
            {"the start", probe.start_stretch()},
            {"the busiest", probe.longest_cpu_stretch()},
            {"the last", probe.final_stretch()},
            {"the longest after it", probe.longest_after()},
        };
        qInfo("%s, %.0f ms in %d stretches: the start %.2f ms on a processor, the busiest %.2f ms (on %s), the last "
              "%.2f ms, the longest after it %.2f ms; most time blocked %.2f ms",
              what, probe.measured_ms(), probe.stretches(), probe.start_stretch().cpu_ms,
              probe.longest_cpu_stretch().cpu_ms, qPrintable(probe.busiest_events().join(u' ')),
              probe.final_stretch().cpu_ms, probe.longest_after().cpu_ms, probe.longest_blocked_stretch().blocked_ms());
        for (const auto& [name, stretch] : stretches) {
            QVERIFY2(stretch.cpu_ms < STALL_CPU_LIMIT_MS,
                     qPrintable(QStringLiteral("%1: the GUI thread worked %2 ms without turning its event loop in %3")
                                    .arg(QLatin1String(what))
                                    .arg(stretch.cpu_ms)
                                    .arg(QLatin1String(name))));
        }
        QVERIFY2(probe.longest_blocked_stretch().blocked_ms() < STALL_BLOCKED_LIMIT_MS,
                 qPrintable(QStringLiteral("%1: the GUI thread was blocked for %2 ms")
                                .arg(QLatin1String(what))
                                .arg(probe.longest_blocked_stretch().blocked_ms())));
    }

private Q_SLOTS:
    void initTestCase() {
        app = &f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        // The result's own display is the window's as before; the review's stretches are what is measured.
        app->_show_result(test::long_refined_result(RESULT_BYTES));
        QTest::qWait(200);
    }

    void opening_the_review() {
        measure(
            "opening", [&] { action(WindowCommand::Review)->trigger(); },
            [&] { return review().is_open() && review().view()->settled(); });
        QVERIFY(review().review()->count() > 10000);
        QCOMPARE(app->output_text->document(), review().view()->document());
    }

    // One step a turn of the event loop, as keys come: forward, a wrap from the last change to the first and one
    // from the first back to the last, across the whole text.
    void stepping_through_the_changes() {
        QVERIFY(review().is_open());
        int steps = 0;
        QTimer stepper;
        const auto step = [&] {
            // Five on, six back (the last of them from the first change to the last), then on from the first.
            action(steps >= 5 && steps < 11 ? WindowCommand::PreviousChange : WindowCommand::NextChange)->trigger();
            ++steps;
        };
        connect(&stepper, &QTimer::timeout, &stepper, step);
        measure(
            "stepping", [&] { stepper.start(2); },
            [&] {
                if (steps < 112) {
                    return false;
                }
                stepper.stop();
                return true;
            });
        QCOMPARE(review().review()->current(), 100);
    }

    void leaving_and_taking_every_change_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("leave all") << int(WindowCommand::LeaveAll);
        QTest::newRow("take all") << int(WindowCommand::TakeAll);
    }

    void leaving_and_taking_every_change() {
        QFETCH(int, command);
        QVERIFY(review().is_open());
        measure(
            QTest::currentDataTag(), [&] { action(WindowCommand(command))->trigger(); },
            [&] { return review().view()->settled(); });
        const review::Review& model = *review().review();
        QCOMPARE(model.left(), WindowCommand(command) == WindowCommand::LeaveAll ? model.count() : 0);
    }
};

QTEST_MAIN(TestReviewStall)
#include "test_review_stall.moc"
