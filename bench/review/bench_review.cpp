// The GUI thread's longest stretch, in its own processor time, while the review of a result of 1 or 10 MiB opens
// (the comparison on its worker, the document built slice by slice, put in the pane and painted), while its
// changes are stepped through, and while every change is left or taken. The iteration time is that stretch; the
// counters add the phase's whole time and, for the opening, the changes.
#include "app/change_review.h"
#include "app/review_view.h"
#include "gui_stall_probe.h"
#include "review/review.h"
#include "support/long_result.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using stovrin::ChangeReview;
using stovrin::WindowCommand;
using stovrin::test::GuiStallProbe;

enum class Phase { Open, Step, LeaveAll, TakeAll };

// A window with a result of `mib` MiB shown, and its review closed.
struct Reviewed {
    stovrin::test::WindowFixture f;
    stovrin::StovrinApp* app = nullptr;

    explicit Reviewed(int mib) {
        app = &f.build();
        f.root.show();
        QApplication::processEvents();
        app->_show_result(stovrin::test::long_refined_result(std::size_t(mib) * 1024 * 1024));
        QApplication::processEvents();
    }
    ChangeReview& review() { return app->change_review(); }
    void trigger(WindowCommand command) { review().action(command)->trigger(); }
    bool settled() { return review().is_open() && review().view()->settled(); }
};

// The longest stretch's processor time and the whole run's time, in ms; -1 when the run did not end.
std::pair<double, double> measured(const std::function<void()>& start, const std::function<bool()>& done) {
    GuiStallProbe probe;
    if (!probe.run(start, done, std::chrono::seconds(300), std::chrono::milliseconds(100))) {
        return {-1, -1};
    }
    const double longest = std::max({probe.start_stretch().cpu_ms, probe.longest_cpu_stretch().cpu_ms,
                                     probe.final_stretch().cpu_ms, probe.longest_after().cpu_ms});
    return {longest, probe.measured_ms()};
}

void review(benchmark::State& state, Phase phase) {
    Reviewed window(int(state.range(0)));
    double longest = 0;
    double whole = 0;
    for (auto _ : state) {
        std::pair<double, double> figures;
        if (phase == Phase::Open) {
            figures = measured([&] { window.trigger(WindowCommand::Review); }, [&] { return window.settled(); });
            state.counters["changes"] = window.review().review() != nullptr ? window.review().review()->count() : 0;
            // Finished with every change taken, the pane keeps its text: the next iteration reviews the same.
            window.trigger(WindowCommand::Review);
        } else {
            if (!window.review().is_open()) {
                measured([&] { window.trigger(WindowCommand::Review); }, [&] { return window.settled(); });
            }
            if (phase == Phase::Step) {
                int steps = 0;
                QTimer stepper;
                QObject::connect(&stepper, &QTimer::timeout, &stepper, [&] {
                    window.trigger(steps % 50 < 40 ? WindowCommand::NextChange : WindowCommand::PreviousChange);
                    ++steps;
                });
                figures = measured([&] { stepper.start(1); }, [&] { return steps >= 100; });
            } else {
                const WindowCommand command =
                    phase == Phase::LeaveAll ? WindowCommand::LeaveAll : WindowCommand::TakeAll;
                // From the other end, so that every change's marks change.
                window.trigger(phase == Phase::LeaveAll ? WindowCommand::TakeAll : WindowCommand::LeaveAll);
                measured([] {}, [&] { return window.settled(); });
                figures = measured([&] { window.trigger(command); }, [&] { return window.settled(); });
            }
        }
        if (figures.first < 0) {
            state.SkipWithError("the phase did not end");
            return;
        }
        longest = std::max(longest, figures.first);
        whole = std::max(whole, figures.second);
        state.SetIterationTime(figures.first / 1e3);
    }
    state.counters["longest_ms"] = longest;
    state.counters["whole_ms"] = whole;
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK_CAPTURE(review, open, Phase::Open)->Apply(sizes);
BENCHMARK_CAPTURE(review, step, Phase::Step)->Apply(sizes);
BENCHMARK_CAPTURE(review, leave_all, Phase::LeaveAll)->Apply(sizes);
BENCHMARK_CAPTURE(review, take_all, Phase::TakeAll)->Apply(sizes);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
