// The word comparison that a review of a refined text runs: a chapter of 6,000 words and a manuscript of 100,000,
// cut into parts as the refinement cuts them, each part compared with its own version in which about 40% of the
// words changed (targets: under 30 ms and under 500 ms in all); and texts of 1 to 10 MiB whose parts share no word
// with their new versions, compared whole, which the cost limit ends (peak resident memory should grow in
// proportion to the text). Then the sequence comparison alone, on the token ids of the chapter's and the
// manuscript's parts, and on the chapter's parts against versions that keep only their spaces and punctuation:
// the Myers search that compare_words runs against dtl's O(NP) search (Debian's libdtl-dev), with the peak heap
// that each takes.
#include "refine/refinement_runner.h"
#include "text/edit_script.h"
#include "text/text_parts.h"
#include "text/word_diff.h"
#include "text/word_tokens.h"

#include <benchmark/benchmark.h>

#ifdef STOVRIN_BENCH_DTL
#include <dtl/dtl.hpp>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The heap in use and its peak, for telling what a comparison holds at most.
namespace {
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_alloc(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *block = size;
    const std::size_t now = heap_in_use.fetch_add(size) + size;
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char*>(block) + 16;
}

void counted_free(void* pointer) {
    if (pointer != nullptr) {
        auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - 16);
        heap_in_use.fetch_sub(*block);
        std::free(block);
    }
}
} // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}

namespace {

using namespace stovrin::text;

constexpr std::size_t MIB = std::size_t{1} << 20;

// Common words first, so that a few of them make up much of the text, as in prose.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out = {
            "the",    "and",    "of",     "to",      "a",      "in",      "was",    "he",     "she",   "that",
            "it",     "his",    "her",    "had",     "with",   "as",      "at",     "for",    "on",    "but",
            "not",    "they",   "from",   "by",      "all",    "were",    "said",   "one",    "there", "been",
            "would",  "when",   "into",   "their",   "them",   "could",   "now",    "then",   "down",  "over",
            "light",  "river",  "window", "letter",  "garden", "morning", "silent", "slowly", "old",   "long",
            "walked", "looked", "turned", "thought", "knew",   "water",   "house",  "night",  "road",  "hands",
            "door",   "voice",  "little", "again",   "under",  "before",  "after",  "across", "along", "stone",
        };
        const char* syllables[] = {"mar", "ten", "vol", "ri", "sa", "den", "ka", "lo", "bre", "stu", "nim", "ove"};
        for (int a = 0; a < 12; ++a) {
            for (int b = 0; b < 12; ++b) {
                for (int c = 0; c < 12; c += 3) {
                    out.push_back(std::string(syllables[a]) + syllables[b] + syllables[c]);
                }
            }
        }
        return out;
    }();
    return words;
}

std::string pick(std::mt19937& random, const std::vector<std::string>& words) {
    // About half of all words from the first seventy, as in English prose.
    std::uniform_int_distribution<std::size_t> common(0, 69);
    std::uniform_int_distribution<std::size_t> any(0, words.size() - 1);
    return random() % 2 == 0 ? words[common(random)] : words[any(random)];
}

// Prose of about `count` words: sentences of 6 to 20 words, with commas, in paragraphs of 3 to 7 sentences.
std::string prose(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::string>& words = vocabulary();
    std::string text;
    std::size_t written = 0;
    while (written < count) {
        const std::size_t sentences = 3 + random() % 5;
        for (std::size_t s = 0; s < sentences && written < count; ++s) {
            const std::size_t length = 6 + random() % 15;
            for (std::size_t w = 0; w < length; ++w, ++written) {
                std::string word = pick(random, words);
                if (w == 0) {
                    word[0] = static_cast<char>(word[0] - 'a' + 'A');
                }
                text += word;
                text += w + 1 == length ? (random() % 8 == 0 ? "!" : ".") : (random() % 9 == 0 ? ", " : " ");
            }
            text += ' ';
        }
        text.back() = '\n';
        text += '\n';
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The text with about `share` of its words changed: most replaced, some dropped, some with a word put before
// them; a comma now and then turned into a semicolon.
std::string revised(std::string_view text, double share, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const std::vector<std::string>& words = vocabulary();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
            ++j;
        }
        if (j == i) {
            out += text[i] == ',' && chance(random) < 0.2 ? ';' : text[i];
            ++i;
            continue;
        }
        if (chance(random) < share) {
            const double what = chance(random);
            if (what < 0.7) {
                out += pick(random, words);
            } else if (what < 0.85) {
                out += pick(random, words);
                out += ' ';
                out += text.substr(i, j - i);
            } else if (j < text.size() && text[j] == ' ') {
                ++j; // dropped with its space
            } else {
                out += text.substr(i, j - i);
            }
        } else {
            out += text.substr(i, j - i);
        }
        i = j;
    }
    return out;
}

// Each word replaced by one the text never holds; spaces and punctuation kept.
std::string rewritten(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size()) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        out += "qu" + std::to_string(n++ % 5000);
    }
    return out;
}

struct PartPair {
    std::string before;
    std::string after;
};

// A text cut as the refinement cuts it, each part beside its revised version.
std::vector<PartPair> part_pairs(std::size_t words, unsigned seed) {
    const std::string text = prose(words, seed);
    const SplitText split = split_text(text, stovrin::refine::part_budget(std::string(300, 'x')));
    std::vector<PartPair> pairs;
    unsigned part_seed = seed;
    for (const TextPart& part : split.parts) {
        pairs.push_back({std::string(part.text), revised(part.text, 0.4, ++part_seed)});
    }
    return pairs;
}

// Peak resident memory (VmHWM) in MiB, after `reset_peak_rss` when the kernel allows the peak to be reset.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

double rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void compare_parts(benchmark::State& state, std::size_t words) {
    const std::vector<PartPair> pairs = part_pairs(words, 7);
    std::size_t changes = 0;
    std::size_t gave_up = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        changes = 0;
        gave_up = 0;
        for (const PartPair& pair : pairs) {
            heap_peak = heap_in_use.load();
            const std::size_t held = heap_in_use;
            const Comparison comparison = compare_words(pair.before, pair.after);
            peak = std::max(peak, heap_peak - held);
            for (const DiffPiece& piece : comparison.pieces) {
                changes += piece.changed ? 1 : 0;
            }
            gave_up += comparison.gave_up ? 1 : 0;
            benchmark::DoNotOptimize(comparison.pieces.data());
        }
    }
    state.counters["parts"] = static_cast<double>(pairs.size());
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["gave_up"] = static_cast<double>(gave_up);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
}

void chapter_in_parts(benchmark::State& state) {
    compare_parts(state, 6'000);
}

void manuscript_in_parts(benchmark::State& state) {
    compare_parts(state, 100'000);
}

// A text whose every part shares no word with its new version, compared whole: the search passes the cost limit
// and gives up, and what the comparison holds meanwhile is the tokens of both texts.
void sharing_nothing_whole(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * MIB;
    std::string before = prose(size / 6, 11);
    before.resize(std::min(before.size(), size));
    const std::string after = rewritten(before);
    const double texts = rss_mib();
    reset_peak_rss();
    bool gave_up = false;
    for (auto _ : state) {
        const Comparison comparison = compare_words(before, after);
        gave_up = comparison.gave_up;
        benchmark::DoNotOptimize(comparison.pieces.data());
    }
    state.counters["MiB_compared"] = static_cast<double>(before.size() + after.size()) / MIB;
    state.counters["gave_up"] = gave_up ? 1 : 0;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["over_texts_MiB"] = peak_rss_mib() - texts;
    state.SetComplexityN(state.range(0));
}

// The sequence comparison alone, on the token ids of each part and its version.
struct IdPair {
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> after;
};

// Each part against its revised version, or, `rewritten`, against a version that shares only its spaces and
// punctuation with it.
std::vector<IdPair> id_pairs(std::size_t words, bool whole_rewrite) {
    std::vector<IdPair> out;
    for (const PartPair& pair : part_pairs(words, 7)) {
        TokenTable table;
        const std::string after = whole_rewrite ? rewritten(pair.before) : pair.after;
        out.push_back({table.tokenize(pair.before).ids, table.tokenize(after).ids});
    }
    return out;
}

template <typename Search>
void search_alone(benchmark::State& state, std::size_t words, Search search, bool whole_rewrite = false) {
    const std::vector<IdPair> pairs = id_pairs(words, whole_rewrite);
    std::size_t peak = 0;
    long long distance = 0;
    for (auto _ : state) {
        distance = 0;
        for (const IdPair& pair : pairs) {
            heap_peak = heap_in_use.load();
            const std::size_t held = heap_in_use;
            distance += search(pair.before, pair.after);
            peak = std::max(peak, heap_peak - held);
        }
    }
    state.counters["edits"] = static_cast<double>(distance);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
}

long long myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // No limit, so that it does all that dtl does.
    const std::optional<EditScript> script = shortest_edit_script(a, b, SIZE_MAX);
    long long edits = 0;
    for (const bool deleted : script->deleted) {
        edits += deleted ? 1 : 0;
    }
    for (const bool inserted : script->inserted) {
        edits += inserted ? 1 : 0;
    }
    return edits;
}

void myers_chapter(benchmark::State& state) {
    search_alone(state, 6'000, myers);
}

void myers_manuscript(benchmark::State& state) {
    search_alone(state, 100'000, myers);
}

void myers_chapter_rewritten(benchmark::State& state) {
    search_alone(state, 6'000, myers, true);
}

#ifdef STOVRIN_BENCH_DTL
long long dtl_search(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    dtl::Diff<std::uint32_t> diff(a, b);
    diff.compose();
    return diff.getEditDistance();
}

void dtl_chapter(benchmark::State& state) {
    search_alone(state, 6'000, dtl_search);
}

void dtl_manuscript(benchmark::State& state) {
    search_alone(state, 100'000, dtl_search);
}

void dtl_chapter_rewritten(benchmark::State& state) {
    search_alone(state, 6'000, dtl_search, true);
}
#endif

} // namespace

BENCHMARK(chapter_in_parts)->Unit(benchmark::kMillisecond);
BENCHMARK(manuscript_in_parts)->Unit(benchmark::kMillisecond);
BENCHMARK(sharing_nothing_whole)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->ArgName("MiB")
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(myers_chapter)->Unit(benchmark::kMillisecond);
BENCHMARK(myers_manuscript)->Unit(benchmark::kMillisecond);
BENCHMARK(myers_chapter_rewritten)->Unit(benchmark::kMillisecond);
#ifdef STOVRIN_BENCH_DTL
BENCHMARK(dtl_chapter)->Unit(benchmark::kMillisecond);
BENCHMARK(dtl_manuscript)->Unit(benchmark::kMillisecond);
BENCHMARK(dtl_chapter_rewritten)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
