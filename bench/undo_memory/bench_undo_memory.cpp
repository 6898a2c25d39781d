// The memory that the output pane holds after many large results in a row, each one an edit that Ctrl+Z takes back:
// "growth_MiB" is the growth of the process's resident size over the run, from a window showing nothing, measured
// once the last result is in and the heap has given back what it holds unused. Each result is prose of
// "result_MiB" MiB of UTF-8, a different text each time. "undo_steps" is how many steps Ctrl+Z could then take
// back, and "longest_result_ms" the GUI thread's own processor time for the longest result of the run, from the
// result to its paint.
#include "support/window_fixture.h"
#include "widgets/prose_edit.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A field of /proc/self/status in MiB.
double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::string(field).size())) / 1024.0; // kB
        }
    }
    return -1;
}

double resident_mib() {
    malloc_trim(0);
    return status_mib("VmRSS:");
}

// Paragraphs of prose up to `bytes` bytes of UTF-8, marked with `number` so that no two results are alike.
std::string prose(std::size_t bytes, int number) {
    const std::string sentence = "The caf\u00e9 on the corner stayed open late into the night, and nobody minded. ";
    std::string text = "Result " + std::to_string(number) + ". ";
    text.reserve(bytes);
    int sentences = 0;
    while (text.size() + sentence.size() + 2 <= bytes) {
        text += sentence;
        if (++sentences % 8 == 0) {
            text += "\n\n";
        }
    }
    return text;
}

void undo_memory(benchmark::State& state) {
    const int results = int(state.range(0));
    const std::size_t bytes = std::size_t(state.range(1)) << 20;
    for (auto _ : state) {
        stovrin::test::WindowFixture f;
        stovrin::StovrinApp& app = f.build();
        f.root.show();
        QApplication::processEvents();
        const double before = resident_mib();
        double longest = 0;
        for (int i = 0; i < results; ++i) {
            const auto result = stovrin::refine::Result::of_reply({}, prose(bytes, i));
            const double start = thread_cpu_ms();
            app._show_result(result);
            QApplication::processEvents();
            longest = std::max(longest, thread_cpu_ms() - start);
        }
        const double growth = resident_mib() - before;
        int steps = 0;
        QTextDocument* document = app.output_text->document();
        while (document->isUndoAvailable() && steps <= results) {
            document->undo();
            ++steps;
        }
        state.counters["results"] = results;
        state.counters["result_MiB"] = double(state.range(1));
        state.counters["growth_MiB"] = growth;
        state.counters["undo_steps"] = steps;
        state.counters["longest_result_ms"] = longest;
    }
}

} // namespace

BENCHMARK(undo_memory)->Args({40, 2})->Args({60, 8})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
