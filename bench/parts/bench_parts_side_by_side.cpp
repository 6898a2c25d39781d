// A text of twelve parts refined through the window against a local server that holds each reply, 1.0 s, 2.0 s or,
// drawn for each part from a seeded generator, 0.2-2.0 s, and that may answer every third request 429 with
// "retry-after: 1": the parts side by side (OpenAI-Compatible, and at 2.0 s Anthropic and OpenAI: 4 at once) and one
// at a time (Ollama, as every provider went before). Each part is held as long in every run, so the figures compare
// like with like. The wall time is
// the iteration's time; the counters give the floor (the sum over the batches of four of each batch's slowest reply)
// and the time against it, the floor of four workers that each take the next part when free (what the runner does,
// with no time of its own) and the time against that, the process's peak resident memory during the run, and the
// GUI thread's longest stretch of its own processor time, measured as the window's stall test measures it.
#include "bench_measures.h"
#include "gui_stall_probe.h"
#include "support/local_server.h"
#include "support/window_fixture.h"
#include "text/text_parts.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using stovrin::bench::reset_peak;
using stovrin::bench::status_mib;
using stovrin::test::GuiStallProbe;
using stovrin::test::Reply;
using stovrin::test::Request;

constexpr int PARTS = 12;
constexpr int AT_ONCE = 4;
enum class Held { OneSecond = 0, Random = 1, TwoSeconds = 2 };
// The index in the provider selector.
enum class Provider { Anthropic = 0, OpenAI = 1, Ollama = 2, Compatible = 3 };

// The paragraph a request's part is: the number after its first "Paragraph ".
int paragraph_of(const std::string& body) {
    const auto at = body.find("Paragraph ");
    return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + 10);
}

// How long the server holds the reply to paragraph `p`, the same in every run.
std::chrono::milliseconds held_for(Held held, int p) {
    if (held != Held::Random) {
        return std::chrono::milliseconds(held == Held::OneSecond ? 1000 : 2000);
    }
    std::mt19937 draw(static_cast<unsigned>(1207 + p));
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2000)(draw));
}

// The part written back in the form of the request's service.
Reply echo(const Request& request) {
    const auto body = nlohmann::json::parse(request.body);
    const std::string said = body.at("messages").back().at("content").get<std::string>();
    if (request.path == "/v1/messages") {
        return Reply::json(nlohmann::json{
            {"type", "message"},
            {"role", "assistant"},
            {"content", {{{"type", "text"}, {"text", said}}}},
            {"stop_reason",
             "end_turn"}}.dump());
    }
    if (request.path == "/api/chat") {
        return Reply::json(nlohmann::json{
            {"message", {{"role", "assistant"}, {"content", said}}}, {"done", true}, {"done_reason", "stop"}}
                               .dump());
    }
    return Reply::json(nlohmann::json{
        {"choices", {{{"message", {{"role", "assistant"}, {"content", said}}}, {"finish_reason", "stop"}}}}}
                           .dump());
}

Reply rate_limited(const Request& request) {
    const char* body = request.path == "/api/chat" ? R"({"error":"too many requests"})"
                       : request.path == "/v1/messages"
                           ? R"({"type":"error","error":{"type":"rate_limit_error",)"
                             R"("message":"Number of request tokens has exceeded your rate limit."}})"
                           : R"({"error":{"message":"Rate limit reached for requests. Please try again )"
                             R"(in 1s.","type":"requests","param":null,"code":"rate_limit_exceeded"}})";
    Reply reply = Reply::json(body, 429, "Too Many Requests");
    reply.headers.push_back({"retry-after", "1"});
    return reply;
}

void parts_side_by_side(benchmark::State& state) {
    const auto held = static_cast<Held>(state.range(0));
    const auto provider = static_cast<int>(state.range(1));
    const bool limited = state.range(2) != 0;
    std::atomic<int> requests{0};
    std::atomic<int> limits{0};
    stovrin::test::LocalServer server([&](const Request& request) {
        if (request.method != "POST") {
            return Reply::json("{}", 404, "Not Found");
        }
        Reply reply = limited && ++requests % 3 == 0 ? (++limits, rate_limited(request)) : echo(request);
        reply.delay = held_for(held, paragraph_of(request.body));
        return reply;
    });
    stovrin::test::WindowFixture f;
    stovrin::StovrinApp& app = f.build();
    app.provider_combo->setCurrentIndex(provider);
    app._on_provider_change(provider);
    app.model_entry->set_value(QStringLiteral("m"));
    app.apikey_entry->set_value(QStringLiteral("sk-bench"));
    app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
    QStringList paragraphs;
    for (int p = 1; p <= PARTS; ++p) {
        paragraphs << QStringLiteral("Paragraph %1 ").arg(p) + QStringLiteral("walks on and on. ").repeated(170);
    }
    const QString text = paragraphs.join(QStringLiteral("\n\n")).trimmed();
    app.input_text->set_text(text);
    f.root.show();
    QCoreApplication::processEvents();

    double floor_ms = 0;
    double sum_ms = 0;
    for (int batch = 1; batch <= PARTS; batch += AT_ONCE) {
        std::chrono::milliseconds slowest{0};
        for (int p = batch; p < batch + AT_ONCE && p <= PARTS; ++p) {
            slowest = std::max(slowest, held_for(held, p));
            sum_ms += double(held_for(held, p).count());
        }
        floor_ms += double(slowest.count());
    }
    // What four workers that each take the next part as soon as they are free would take with no time of their own.
    std::vector<double> free_at(AT_ONCE, 0.0);
    for (int p = 1; p <= PARTS; ++p) {
        *std::min_element(free_at.begin(), free_at.end()) += double(held_for(held, p).count());
    }
    const double pool_floor_ms = *std::max_element(free_at.begin(), free_at.end());

    double wall_ms = 0;
    double peak_mib = 0;
    double before_mib = 0;
    double longest_ms = 0;
    double result_ms = 0;
    int sent = 0;
    int limited_now = 0;
    for (auto _ : state) {
        app.output_text->set_text(QString());
        QCoreApplication::processEvents();
        if (!reset_peak()) {
            state.SkipWithError("the peak resident size cannot be reset");
            break;
        }
        before_mib = status_mib("VmRSS:");
        const std::size_t first = server.requests().size();
        const int limits_before = limits.load();
        GuiStallProbe probe;
        QElapsedTimer wall;
        wall.start();
        const bool ended = probe.run([&] { app.improve_btn->press(); }, [&] { return !app.improve_btn->is_disabled(); },
                                     std::chrono::seconds(300));
        const double ms = double(wall.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        wall_ms = std::max(wall_ms, ms);
        peak_mib = std::max(peak_mib, status_mib("VmHWM:"));
        longest_ms = std::max({longest_ms, probe.start_stretch().cpu_ms, probe.longest_cpu_stretch().cpu_ms});
        result_ms = std::max(result_ms, probe.final_stretch().cpu_ms);
        sent = int(server.requests().size() - first);
        limited_now = limits.load() - limits_before;
        if (!ended || app.output_text->text() != text) {
            state.SkipWithError("the refined text is not the whole text");
            break;
        }
    }
    state.counters["parts"] =
        double(stovrin::text::split_text(text.toStdString(), stovrin::refine::part_budget(std::string(400, 'x')))
                   .parts.size());
    state.counters["requests"] = sent;
    state.counters["answered_429"] = limited_now;
    state.counters["floor_ms"] = floor_ms;
    state.counters["held_sum_ms"] = sum_ms;
    state.counters["slowest_wall_ms"] = wall_ms;
    state.counters["wall_over_floor"] = wall_ms / floor_ms;
    state.counters["pool_floor_ms"] = pool_floor_ms;
    state.counters["wall_over_pool_floor"] = wall_ms / pool_floor_ms;
    state.counters["rss_before_MiB"] = before_mib;
    state.counters["peak_rss_MiB"] = peak_mib;
    state.counters["peak_over_before_MiB"] = peak_mib - before_mib;
    state.counters["longest_gui_stretch_ms"] = longest_ms;
    state.counters["result_stretch_ms"] = result_ms;
}

void arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"held", "provider", "every_third_429"});
    for (const int limited : {0, 1}) {
        for (const Held held : {Held::OneSecond, Held::Random}) {
            for (const Provider provider : {Provider::Compatible, Provider::Ollama}) {
                b->Args({int(held), int(provider), limited});
            }
        }
    }
    for (const Provider provider : {Provider::Anthropic, Provider::OpenAI, Provider::Ollama}) {
        b->Args({int(Held::TwoSeconds), int(provider), 0});
    }
}

} // namespace

BENCHMARK(parts_side_by_side)->Apply(arguments)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
