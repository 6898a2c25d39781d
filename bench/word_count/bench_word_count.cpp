#include "app/text_actions.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Size {
    std::string label;
    qsizetype bytes;
};

const std::vector<Size> SIZES = {
    {"100KiB", qsizetype(100) << 10}, {"1MiB", qsizetype(1) << 20}, {"10MiB", qsizetype(10) << 20}};

// Prose of about `bytes` bytes of UTF-8: sentences of English words with some typographic punctuation, in
// paragraphs separated by a blank line, the same on every run.
struct Prose {
    QString text;
    qsizetype words = 0;
};

Prose make_prose(qsizetype bytes) {
    static const char16_t* const WORDS[] = {
        u"the",        u"of",          u"and",        u"a",       u"to",     u"in",         u"was",     u"he",
        u"that",       u"it",          u"her",        u"his",     u"with",   u"had",        u"for",     u"on",
        u"at",         u"by",          u"which",      u"she",     u"from",   u"they",       u"were",    u"evening",
        u"window",     u"harbour",     u"lantern",    u"quietly", u"letter", u"afterwards", u"garden",  u"remembered",
        u"don\u2019t", u"\u201CWell,", u"said\u201D", u"\u2014",  u"grey",   u"morning",    u"stairs",  u"half-open",
        u"river",      u"whispered",   u"house",      u"nothing", u"again",  u"beneath",    u"silence", u"caf\u00E9",
    };
    constexpr int WORD_COUNT = int(sizeof(WORDS) / sizeof(WORDS[0]));
    Prose prose;
    qsizetype used = 0;
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    int in_sentence = 0;
    int in_paragraph = 0;
    while (true) {
        const QString word = QString::fromUtf16(WORDS[next(WORD_COUNT)]);
        QString piece = word;
        if (++in_sentence >= 8 + int(next(12))) {
            piece += u'.';
            in_sentence = 0;
            piece += ++in_paragraph >= 3 + int(next(5)) ? QStringLiteral("\n\n") : QStringLiteral(" ");
            if (piece.endsWith(u'\n')) {
                in_paragraph = 0;
            }
        } else {
            piece += next(9) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
        }
        const qsizetype piece_bytes = piece.toUtf8().size();
        if (used + piece_bytes > bytes) {
            break;
        }
        prose.text += piece;
        used += piece_bytes;
        ++prose.words;
    }
    return prose;
}

struct Pane {
    QPlainTextEdit edit;
    QLabel label;
    qsizetype words = 0;
};

Pane& pane_for(qsizetype bytes) {
    static std::map<qsizetype, std::unique_ptr<Pane>> panes;
    std::unique_ptr<Pane>& pane = panes[bytes];
    if (!pane) {
        Prose prose = make_prose(bytes);
        pane = std::make_unique<Pane>();
        pane->edit.setPlainText(prose.text);
        pane->words = prose.words;
    }
    return *pane;
}

// The floor: the one copy of the pane's text that the handler has to make.
void to_plain_text(benchmark::State& state, qsizetype bytes) {
    const Pane& pane = pane_for(bytes);
    for (auto _ : state) {
        const QString text = pane.edit.toPlainText();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void refresh_word_count(benchmark::State& state, qsizetype bytes) {
    Pane& pane = pane_for(bytes);
    stovrin::refresh_word_count(pane.edit, pane.label);
    if (pane.label.text() != stovrin::format_word_count(pane.words)) {
        state.SkipWithError("wrong word count");
        return;
    }
    for (auto _ : state) {
        stovrin::refresh_word_count(pane.edit, pane.label);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The counting alone, over a text already copied out of the pane.
void count_words(benchmark::State& state, qsizetype bytes) {
    const QString text = pane_for(bytes).edit.toPlainText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(stovrin::count_words(text));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The console report followed by the handler's time over the floor's at each size.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Iteration || best) {
                const double ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                _ms[run.run_name.function_name] = ms;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %12s %12s %8s %12s\n", "size", "floor ms", "handler ms", "ratio", "count ms");
        for (const Size& size : SIZES) {
            const auto floor = _ms.find("to_plain_text/" + size.label);
            const auto handler = _ms.find("refresh_word_count/" + size.label);
            const auto count = _ms.find("count_words/" + size.label);
            if (floor == _ms.end() || handler == _ms.end()) {
                continue;
            }
            std::printf("%-8s %12.3f %12.3f %8.3f %12.3f\n", size.label.c_str(), floor->second, handler->second,
                        handler->second / floor->second, count == _ms.end() ? 0.0 : count->second);
        }
    }

private:
    std::map<std::string, double> _ms;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Floor and handler side by side at each size, so that both see the same machine state. The machine is shared,
    // so each is repeated and the ratio is taken of the fastest repetitions, the ones least disturbed.
    const auto fastest = [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); };
    for (const Size& size : SIZES) {
        for (const auto& [name, function] : {std::pair{"to_plain_text/", &to_plain_text},
                                             {"refresh_word_count/", &refresh_word_count},
                                             {"count_words/", &count_words}}) {
            benchmark::RegisterBenchmark((name + size.label).c_str(), function, size.bytes)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ComputeStatistics("min", fastest)
                ->DisplayAggregatesOnly(true);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
