// A local server streams a reply without end (up to 1 GiB, its own bound) and the client reads it; the figures are
// the process's peak resident memory (VmHWM) before and after, and how much the server got to send. The client
// must stop at its cap on the reply body, so the peak stays near the cap whatever the server does.
#include "providers/chat_clients.h"
#include "support/local_server.h"

#include <benchmark/benchmark.h>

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

void endless_reply(benchmark::State& state, int status) {
    using stovrin::test::Reply;
    stovrin::providers::global_init();
    stovrin::test::LocalServer server([status](const stovrin::test::Request&) {
        Reply reply = Reply::json("", status, status == 200 ? "OK" : "Internal Server Error");
        reply.stream = Reply::Stream::Body;
        reply.stream_bytes = std::size_t{1} << 30;
        return reply;
    });
    const double before = peak_rss_mib();
    std::string error;
    for (auto _ : state) {
        try {
            stovrin::providers::request_openai("sk-bench", "m", "Improve.", "Text.", server.base_url());
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    state.counters["peak_rss_before_MiB"] = before;
    state.counters["peak_rss_after_MiB"] = peak_rss_mib();
    state.counters["server_sent_MiB"] = double(server.bytes_sent()) / double(1 << 20);
    state.SetLabel(error);
}

} // namespace

BENCHMARK_CAPTURE(endless_reply, success_status, 200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(endless_reply, error_status, 500)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
