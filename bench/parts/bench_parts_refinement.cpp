// A text of a hundred parts (about 330 KiB) refined through the window against a local server that echoes each
// part at once: the wall time of the whole refinement, the process's peak resident memory (VmHWM) before and after,
// and the GUI thread's longest stretch between two turns of its event loop while the parts come in (its own
// processor time, measured by a 1-ms timer's ticks), with the last stretch, which shows the result, apart.
#include "support/chat_services.h"
#include "support/window_fixture.h"
#include "text/text_parts.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <string>

namespace {

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0; // kB
        }
    }
    return -1;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void parts_refinement(benchmark::State& state) {
    stovrin::test::ChatServices services;
    services.set_answer({.echo = true});
    stovrin::test::WindowFixture f;
    stovrin::StovrinApp& app = f.build();
    app.provider_combo->setCurrentIndex(3);
    app._on_provider_change(3);
    app.model_entry->set_value(QStringLiteral("gpt-4o"));
    app.apikey_entry->set_value(QStringLiteral("sk-bench"));
    app.baseurl_entry->set_value(QString::fromStdString(services.base_url()));
    QStringList paragraphs;
    for (int p = 0; p < 100; ++p) {
        paragraphs << QStringLiteral("Paragraph %1 ").arg(p) + QStringLiteral("walks on and on. ").repeated(170);
    }
    const QString text = paragraphs.join(QStringLiteral("\n\n")).trimmed();
    app.input_text->set_text(text);
    f.root.show();
    QCoreApplication::processEvents();

    const double before = peak_rss_mib();
    double longest_ms = 0;
    double last_ms = 0;
    for (auto _ : state) {
        app.output_text->set_text(QString());
        QElapsedTimer wall;
        wall.start();
        double tick_cpu = thread_cpu_ms();
        double stretch = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double now = thread_cpu_ms();
            stretch = now - tick_cpu;
            tick_cpu = now;
            if (!app.improve_btn->is_disabled()) {
                return;
            }
            longest_ms = std::max(longest_ms, stretch);
        });
        ticker.start();
        app.improve_btn->press();
        while (app.improve_btn->is_disabled()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // The stretch that took the last part in and showed the whole result.
        last_ms = thread_cpu_ms() - tick_cpu;
        ticker.stop();
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        if (app.output_text->text() != text) {
            state.SkipWithError("the refined text is not the whole text");
        }
    }
    state.counters["parts"] =
        double(stovrin::text::split_text(text.toStdString(), stovrin::refine::part_budget(std::string(400, 'x')))
                   .parts.size());
    state.counters["text_KiB"] = double(text.toUtf8().size()) / 1024.0;
    state.counters["peak_rss_before_MiB"] = before;
    state.counters["peak_rss_after_MiB"] = peak_rss_mib();
    state.counters["longest_gui_stretch_ms"] = longest_ms;
    state.counters["result_stretch_ms"] = last_ms;
}

} // namespace

BENCHMARK(parts_refinement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
