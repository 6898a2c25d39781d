// Reading a success body as large as a reply may be (8 MiB, REPLY_BODY_LIMIT) in six shapes: arrays nested inside
// one another all the way, objects nested as {"a":{"a":..., content blocks that each hold arrays nested 512 deep,
// a plain reply whose text is nearly the whole body, a local reasoning model's reply whose leading <think> block is
// nearly the whole body, and a Responses API body whose message text is nearly the whole body. Only the reply's text
// and a few members are ever read, so the memory that reading takes should follow the text, not the body's structure.
//
// Each run starts from a trimmed heap with the peak resident size (VmHWM) reset to the current one, and reports the
// peak over the run as a multiple of the body: the body itself, everything that reading it took, and what it gave
// back, over the body's size. "reader" runs hand the body to the client's reply reader; "request" runs send it
// from a local server in the same process through a whole request, so they also count the server's copy of the
// body, libcurl's buffers and the exchange.
#include "bench_measures.h"
#include "providers/chat_clients.h"
#include "providers/http_post.h"
#include "support/local_server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>

namespace {

using stovrin::bench::reset_peak;
using stovrin::bench::status_mib;

using stovrin::providers::ChatReply;
using stovrin::providers::REPLY_BODY_LIMIT;
using stovrin::test::Reply;

enum class Client { Anthropic, OpenAI, Responses };

struct Body {
    Client client;
    std::string text;
};

// Fills to the cap: `open` `unit`... `close`, with as many units as fit, in one allocation.
std::string fill(const std::string& open, const std::string& unit, const std::string& close) {
    std::string text;
    text.reserve(REPLY_BODY_LIMIT);
    text = open;
    while (text.size() + unit.size() + close.size() <= REPLY_BODY_LIMIT) {
        text += unit;
    }
    return text += close;
}

Body nested_arrays() {
    std::string text(REPLY_BODY_LIMIT, '[');
    std::fill(text.begin() + REPLY_BODY_LIMIT / 2, text.end(), ']');
    return {Client::OpenAI, text};
}

Body nested_objects() {
    const std::size_t levels = (REPLY_BODY_LIMIT - 4) / 6;
    std::string text;
    text.reserve(REPLY_BODY_LIMIT);
    for (std::size_t i = 0; i < levels; ++i) {
        text += "{\"a\":";
    }
    text += "null";
    text.append(levels, '}');
    return {Client::OpenAI, text};
}

Body deep_blocks() {
    // Inside the content array, two levels down: each block reaches 512 levels.
    const std::string block =
        R"({"type": "text", "text": "a", "extra": )" + std::string(509, '[') + std::string(509, ']') + "}, ";
    return {Client::Anthropic, fill(R"({"content": [)", block, R"({"type": "text", "text": "."}]})")};
}

Body plain_reply() {
    const std::string sentence = "The caf\u00e9 on the corner \u2014 stayed open late into the night. ";
    return {Client::OpenAI, fill(R"({"choices": [{"message": {"role": "assistant", "content": ")", sentence,
                                 R"("}, "finish_reason": "stop"}]})")};
}

Body think_reply() {
    const std::string sentence = "The writer wants the café kept — quiet, late into the night. ";
    return {Client::OpenAI, fill(R"({"choices": [{"message": {"role": "assistant", "content": "<think>\n)", sentence,
                                 R"(\n</think>\n\nThe caf\u00e9 stayed open."}, "finish_reason": "stop"}]})")};
}

Body responses_reply() {
    const std::string sentence = "The café on the corner — stayed open late into the night. ";
    return {Client::Responses,
            fill(R"({"object": "response", "status": "completed", "incomplete_details": null, "output": [)"
                 R"({"type": "reasoning", "summary": []}, {"type": "message", "role": "assistant", "content": [)"
                 R"({"type": "output_text", "annotations": [], "text": ")",
                 sentence, R"("}]}]})")};
}

ChatReply read(const Body& body) {
    switch (body.client) {
    case Client::Anthropic:
        return stovrin::providers::_anthropic_reply(body.text);
    case Client::Responses:
        return stovrin::providers::_responses_reply(body.text);
    default:
        return stovrin::providers::_openai_reply(body.text);
    }
}

void report(benchmark::State& state, double before_mib, double body_mib, const std::string& outcome) {
    const double peak = status_mib("VmHWM:");
    state.counters["body_MiB"] = body_mib;
    state.counters["peak_over_start_MiB"] = peak - before_mib;
    state.counters["peak_x_body"] = (peak - before_mib) / body_mib;
    state.SetLabel(outcome);
}

std::string outcome_of(const std::function<ChatReply()>& read_reply) {
    try {
        const ChatReply reply = read_reply();
        return "text of " + std::to_string(reply.text.size()) + " bytes";
    } catch (const std::exception& e) {
        return std::string(e.what()).substr(0, 60);
    }
}

// The body is there before the run, and counted in its peak.
void reader(benchmark::State& state, Body (*make)()) {
    const Body body = make();
    const double body_mib = double(body.text.size()) / double(1 << 20);
    double before = 0;
    std::string outcome;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset_peak()) {
            state.SkipWithError("the peak resident size cannot be reset");
            return;
        }
        before = status_mib("VmRSS:") - body_mib;
        state.ResumeTiming();
        outcome = outcome_of([&] { return read(body); });
    }
    report(state, before, body_mib, outcome);
}

// The body that the server's replies are copied from is there before the run; the peak counts the copy in the
// server's reply as well as everything on the client's side.
void request(benchmark::State& state, Body (*make)()) {
    stovrin::providers::global_init();
    const Body body = make();
    stovrin::test::LocalServer server([&](const stovrin::test::Request&) { return Reply::json(body.text); });
    const double body_mib = double(body.text.size()) / double(1 << 20);
    const auto send = [&] {
        return body.client == Client::Anthropic
                   ? stovrin::providers::request_anthropic("sk-bench", "m", "Improve.", "Text.", server.base_url())
                   : stovrin::providers::request_openai("sk-bench", "m", "Improve.", "Text.", server.base_url());
    };
    // The first exchange of a process sets up libcurl's connection machinery and the heaps of the server's threads,
    // which later ones reuse.
    static_cast<void>(outcome_of(send));
    double before = 0;
    std::string outcome;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset_peak()) {
            state.SkipWithError("the peak resident size cannot be reset");
            return;
        }
        before = status_mib("VmRSS:");
        state.ResumeTiming();
        outcome = outcome_of(send);
    }
    report(state, before, body_mib, outcome);
}

} // namespace

BENCHMARK_CAPTURE(reader, nested_arrays, nested_arrays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reader, nested_objects, nested_objects)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reader, deep_blocks, deep_blocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reader, plain_reply, plain_reply)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reader, think_reply, think_reply)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reader, responses_reply, responses_reply)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(request, nested_arrays, nested_arrays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(request, nested_objects, nested_objects)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(request, deep_blocks, deep_blocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(request, plain_reply, plain_reply)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
