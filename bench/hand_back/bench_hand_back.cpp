// How long the GUI thread is held when a reply reaches the output pane: the hand-back (the pane takes the text,
// the button and the status line change) and the paint that follows, each a stretch of work between two turns of
// the event loop. The figure is the longer of the two, in the thread's own processor time.
#include "support/window_fixture.h"
#include "widgets/prose_edit.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// About `bytes` of prose with a few characters beyond ASCII, in paragraphs or in one line.
QString prose(qsizetype bytes, bool paragraphs) {
    QString text;
    for (int paragraph = 0; text.size() < bytes; ++paragraph) {
        if (paragraph > 0 && paragraphs) {
            text += QStringLiteral("\n\n");
        }
        for (int sentence = 0; sentence < 12; ++sentence) {
            text +=
                QStringLiteral("The caf\u00e9 on the corner \u2014 number %1 \u2014 stayed open late. ").arg(paragraph);
        }
    }
    return text;
}

void hand_back(benchmark::State& state, qsizetype bytes, bool paragraphs) {
    const QString reply = prose(bytes, paragraphs);
    const auto result = stovrin::refine::Result::of_reply({}, reply.toStdString());
    stovrin::test::WindowFixture f;
    stovrin::StovrinApp& app = f.build();
    f.root.show();
    QApplication::processEvents();
    double longest = 0;
    for (auto _ : state) {
        app.output_text->set_text(QStringLiteral("Earlier refined text."));
        f.root.repaint();
        QApplication::processEvents();

        const double start = thread_cpu_ms();
        app._show_result(result);
        const double taken = thread_cpu_ms();
        // What the hand-back left to do: the layout requests and the paint of the pane.
        QApplication::processEvents();
        const double painted = thread_cpu_ms();
        const double stall = std::max(taken - start, painted - taken);
        longest = std::max(longest, stall);
        state.SetIterationTime(stall / 1e3);
    }
    state.counters["longest_ms"] = longest;
}

constexpr qsizetype KIB = 1024;

} // namespace

BENCHMARK_CAPTURE(hand_back, 100KiB_paragraphs, 100 * KIB, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hand_back, 1MiB_paragraphs, 1024 * KIB, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hand_back, 1MiB_one_line, 1024 * KIB, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
