// A list of models as large as a reply may be, from a local server, taken into the model entry's completion list
// as the writer types: OpenAI's shape with 700,000 ids in one body, Anthropic's with 200,000 ids a page that says
// "has_more" page after page, and Ollama's with 600,000 names. Three figures for each:
// - peak_growth_MiB: the peak resident size of the process over the run (VmHWM, reset at its start) less the
//   resident size at its start; the server's copy of the body is made before the run and not counted;
// - gui_longest_ms: the GUI thread's longest time on a processor between two waits of its event loop, from the
//   keystroke that asks for the list until the list has come and the popup shows it (the manual time);
// - keystroke_ms: the GUI thread's time on a processor for one keystroke in the entry once the list is there.
#include "app/model_completer.h"
#include "providers/chat_clients.h"
#include "providers/model_directory.h"
#include "support/local_server.h"
#include "widgets/flat_entry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

using stovrin::test::Reply;
using stovrin::test::Request;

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

// Frees what the heap holds unused and makes the current resident size the peak.
bool reset_peak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

enum class Shape { OpenAI, AnthropicPaged, Ollama };

// One-letter ids, so that the most entries fit in a body; the writer's "g" matches one in 36.
std::string entries(std::size_t count, const char* member) {
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    text.reserve(count * 12);
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "{\"" : ",{\"";
        text += member;
        text += "\":\"";
        text += LETTERS[i % LETTERS.size()];
        text += "\"}";
    }
    return text;
}

struct Source {
    const char* provider;
    std::string body;
};

Source source_of(Shape shape) {
    switch (shape) {
    case Shape::OpenAI:
        return {"OpenAI (GPT)", "{\"object\":\"list\",\"data\":[" + entries(700'000, "id") + "]}"};
    case Shape::AnthropicPaged:
        return {"Anthropic (Claude)",
                "{\"data\":[" + entries(200'000, "id") + "],\"has_more\":true,\"first_id\":\"a\",\"last_id\":\"z\"}"};
    case Shape::Ollama:
        return {"Ollama (Local)", "{\"models\":[" + entries(600'000, "name") + "]}"};
    }
    return {};
}

void take_list(benchmark::State& state, Shape shape) {
    stovrin::providers::global_init();
    const Source source = source_of(shape);
    stovrin::test::LocalServer server([&](const Request&) { return Reply::json(source.body); });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* entry = new stovrin::widgets::FlatEntry(&window, QStringLiteral("model id"), std::nullopt, 32);
    layout->addWidget(entry);
    const stovrin::providers::ModelSource from{
        .provider = source.provider, .api_key = "sk-bench", .base_url = server.base_url()};
    stovrin::ModelCompleter completer(entry, [&] { return from; });
    QSignalSpy fetched(&completer, &stovrin::ModelCompleter::fetch_ended);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        state.SkipWithError("the window did not become active");
        return;
    }
    entry->setFocus();
    QAbstractItemView* popup = completer.completer()->popup();

    double longest = 0;
    double keystroke = 0;
    double growth = 0;
    int rows = 0;
    for (auto _ : state) {
        stovrin::providers::_forget_models();
        fetched.clear();
        entry->clear();
        QApplication::processEvents();
        if (!reset_peak()) {
            state.SkipWithError("the peak resident size cannot be reset");
            return;
        }
        const double before = status_mib("VmRSS:");
        longest = 0;
        QElapsedTimer clock;
        clock.start();
        double start = thread_cpu_ms();
        QTest::keyClick(entry, Qt::Key_G);
        longest = thread_cpu_ms() - start;
        while ((fetched.isEmpty() || !popup->isVisible()) && clock.elapsed() < 120'000) {
            start = thread_cpu_ms();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            longest = std::max(longest, thread_cpu_ms() - start);
        }
        growth = status_mib("VmHWM:") - before;
        if (fetched.isEmpty() || !popup->isVisible()) {
            state.SkipWithError("the list did not come");
            return;
        }
        state.SetIterationTime(longest / 1e3);

        entry->clear();
        QApplication::processEvents();
        start = thread_cpu_ms();
        QTest::keyClick(entry, Qt::Key_G);
        QApplication::processEvents();
        keystroke = thread_cpu_ms() - start;
        rows = completer.completer()->model()->rowCount();
        popup->hide();
    }
    state.counters["peak_growth_MiB"] = growth;
    state.counters["gui_longest_ms"] = longest;
    state.counters["keystroke_ms"] = keystroke;
    state.counters["rows"] = rows;
}

} // namespace

BENCHMARK_CAPTURE(take_list, openai_700000, Shape::OpenAI)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(take_list, anthropic_20_pages_of_200000, Shape::AnthropicPaged)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(take_list, ollama_600000, Shape::Ollama)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
