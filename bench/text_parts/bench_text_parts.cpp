// Cutting a manuscript into parts at the budget of a refinement and joining the parts back, from 1 to 10 MiB: the
// time should grow in proportion to the size (complexity O(N)), and stay under 50 ms at 10 MiB. Three shapes: a
// novel's paragraphs, one paragraph with no breaks but sentence ends, and CJK prose without spaces. And what the
// window reckons of a book before it asks whether to send it.
#include "refine/refinement_runner.h"
#include "refine/sending_cost.h"
#include "text/text_parts.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace stovrin::text;

constexpr std::size_t MIB = std::size_t{1} << 20;

std::string manuscript(std::size_t size, int shape) {
    std::string text;
    text.reserve(size + 256);
    std::size_t sentence = 0;
    while (text.size() < size) {
        switch (shape) {
        case 0:
            text += "The lamp burned low while she read the letter a second time, slowly.";
            text += ++sentence % 6 == 0 ? "\n\n" : " ";
            break;
        case 1:
            text += "The lamp burned low while she read the letter a second time, slowly. ";
            break;
        default:
            text += "\xe6\x98\xa5\xe3\x81\xae\xe5\xa4\x9c\xe3\x81\xab\xe7\x81\xaf\xe3\x82\x8a\xe3\x81\x8c\xe6\xbb\x85"
                    "\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82";
            break;
        }
    }
    return text;
}

void split_and_join(benchmark::State& state) {
    const std::string text =
        manuscript(static_cast<std::size_t>(state.range(0)) * MIB, static_cast<int>(state.range(1)));
    const std::size_t budget = stovrin::refine::part_budget(std::string(300, 'x'));
    std::size_t parts = 0;
    for (auto _ : state) {
        const SplitText split = split_text(text, budget);
        std::vector<std::string> texts;
        texts.reserve(split.parts.size());
        for (const TextPart& part : split.parts) {
            texts.emplace_back(part.text);
        }
        const std::string joined = join_parts(split.leading, split.parts, texts);
        benchmark::DoNotOptimize(joined.data());
        parts = split.parts.size();
    }
    state.counters["parts"] = static_cast<double>(parts);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

// What the window works out on the GUI thread at a press of Improve before it asks about a long text: the
// requests and tokens of a 3 MiB manuscript (a book loaded whole), a stall the writer should not feel.
void sending_cost_of_a_book(benchmark::State& state) {
    const std::string text = manuscript(3 * MIB, static_cast<int>(state.range(0)));
    const std::string prompt(300, 'x');
    int requests = 0;
    for (auto _ : state) {
        const stovrin::refine::SendingCost cost = stovrin::refine::sending_cost(prompt, text);
        benchmark::DoNotOptimize(cost.tokens);
        requests = cost.requests;
    }
    state.counters["requests"] = requests;
}

} // namespace

BENCHMARK(sending_cost_of_a_book)->ArgNames({"shape"})->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK(split_and_join)
    ->ArgsProduct({{1, 2, 5, 10}, {0, 1, 2}})
    ->ArgNames({"MiB", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
