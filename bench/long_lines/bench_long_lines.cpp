// How long the GUI thread is held when a line without a break opportunity reaches a pane: the stretch in which the
// pane takes the text (a result in the output pane, or a file loaded into the input pane) and the one in which it
// paints it. The figure is the longer of the two, in the thread's own processor time.
#include "support/window_fixture.h"
#include "widgets/prose_edit.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

enum class Way { Result, Load };

void long_line(benchmark::State& state, Way way, QChar fill) {
    const QString text(qsizetype(state.range(0)) * 1024, fill);
    const auto result = stovrin::refine::Result::of_reply({}, text.toStdString());
    stovrin::test::WindowFixture f;
    stovrin::StovrinApp& app = f.build();
    QFile file(f.dir.filePath(QStringLiteral("long.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
        state.SkipWithError("cannot write the file to load");
        return;
    }
    file.close();
    f.next_open_name = file.fileName();
    f.root.show();
    QApplication::processEvents();
    double longest = 0;
    for (auto _ : state) {
        app.output_text->set_text(QStringLiteral("Earlier refined text."));
        app.input_text->set_text(QStringLiteral("Earlier text."));
        f.root.repaint();
        QApplication::processEvents();

        const double start = thread_cpu_ms();
        if (way == Way::Result) {
            app._show_result(result);
        } else {
            app.load_file();
        }
        const double taken = thread_cpu_ms();
        QApplication::processEvents();
        const double painted = thread_cpu_ms();
        const double stall = std::max(taken - start, painted - taken);
        longest = std::max(longest, stall);
        state.SetIterationTime(stall / 1e3);
    }
    state.counters["longest_ms"] = longest;
}

// Sizes in KiB, up to the cap on a reply.
void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->RangeMultiplier(2)->Range(256, 8 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(long_line, result_of_a, Way::Result, QChar(u'a'))->Apply(sizes);
BENCHMARK_CAPTURE(long_line, result_of_nul, Way::Result, QChar(0))->Apply(sizes);
BENCHMARK_CAPTURE(long_line, load_of_a, Way::Load, QChar(u'a'))->Apply(sizes);
BENCHMARK_CAPTURE(long_line, load_of_nul, Way::Load, QChar(0))->Apply(sizes);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
