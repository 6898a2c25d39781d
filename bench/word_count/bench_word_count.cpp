#include "base/word_count.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"
#include "widgets/word_counter.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The whole-text recount that a key-release handler would make: the pane's text copied and counted, the label set.
void recount_whole(const QPlainTextEdit& pane, QLabel& label) {
    label.setText(stovrin::base::format_word_count(stovrin::base::count_words(pane.toPlainText())));
}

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
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    Prose prose;
    qsizetype used = 0;
    std::uint32_t sentence_left = 0;
    std::uint32_t paragraph_left = 0;
    while (true) {
        QString piece = QString::fromUtf16(WORDS[next(static_cast<std::uint32_t>(std::size(WORDS)))]);
        if (sentence_left == 0) {
            sentence_left = 8 + next(12);
        }
        if (paragraph_left == 0) {
            paragraph_left = 3 + next(5);
        }
        if (--sentence_left > 0) {
            piece += next(9) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
        } else if (--paragraph_left > 0) {
            piece += QStringLiteral(". ");
        } else {
            piece += QStringLiteral(".\n\n");
        }
        const qsizetype piece_bytes = piece.toUtf8().size();
        if (used + piece_bytes > bytes) {
            return prose;
        }
        prose.text += piece;
        used += piece_bytes;
        ++prose.words;
    }
}

struct Pane {
    QPlainTextEdit edit;
    QLabel label;
    qsizetype words = 0;
};

// One pane per size, built on first use and shared by the benchmarks of that size; cleared before the application
// object goes.
std::map<qsizetype, std::unique_ptr<Pane>> panes;

Pane& pane_for(qsizetype bytes) {
    std::unique_ptr<Pane>& pane = panes[bytes];
    if (!pane) {
        const Prose prose = make_prose(bytes);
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

// The text as a text pane gives it back (ProseEdit::text), against Qt's copy of the same prose above: in its
// paragraphs, or with the paragraphs run together into one line that the pane's layout cuts with soft breaks.
// Built on first use, cleared before the application object goes, as the panes above are.
std::map<std::pair<qsizetype, bool>, std::unique_ptr<stovrin::widgets::ProseEdit>> prose_panes;

void pane_text(benchmark::State& state, qsizetype bytes, bool one_line) {
    std::unique_ptr<stovrin::widgets::ProseEdit>& pane = prose_panes[{bytes, one_line}];
    QString text = make_prose(bytes).text;
    if (one_line) {
        text.replace(QStringLiteral("\n\n"), QStringLiteral("  "));
    }
    if (!pane) {
        using stovrin::widgets::Theme;
        pane = std::make_unique<stovrin::widgets::ProseEdit>(
            nullptr, stovrin::widgets::ProseEdit::Look{.font = &Theme::FONT_PROSE,
                                                       .text = Theme::FG,
                                                       .background = Theme::BG_CARD,
                                                       .lines = 8,
                                                       .pad_x = 14,
                                                       .pad_y = 10,
                                                       .ring = false,
                                                       .scrollbar = true});
        pane->set_text(text);
    }
    if (pane->text() != text) {
        state.SkipWithError("the pane's text is not the text it was given");
        return;
    }
    for (auto _ : state) {
        const QString read = pane->text();
        benchmark::DoNotOptimize(read.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void refresh_word_count(benchmark::State& state, qsizetype bytes) {
    Pane& pane = pane_for(bytes);
    recount_whole(pane.edit, pane.label);
    if (pane.label.text() != stovrin::base::format_word_count(pane.words)) {
        state.SkipWithError("wrong word count");
        return;
    }
    for (auto _ : state) {
        recount_whole(pane.edit, pane.label);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The counting alone, over a text already copied out of the pane: as count_words does it, or by one kernel.
void count_words(benchmark::State& state, qsizetype bytes, std::optional<stovrin::base::WordCountKernel> kernel) {
    const QString text = pane_for(bytes).edit.toPlainText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel ? stovrin::base::count_words(text, *kernel) : stovrin::base::count_words(text));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// One keystroke in a pane of `bytes` of prose: a character typed somewhere in the text, a letter or a space by
// turns so that the count changes now and then, and the count brought up to date after it. Only the update is
// timed: the old way recounts the pane's whole text as the key-release handler did; the new way is the counter's
// reaction to the document's change notice, the label included, timed from a receiver connected before the
// counter to one connected after it. The keystroke way times the whole edit with the counter attached, Qt's own
// work on the document included.
enum class Update { Recount, Counter, Keystroke };

void keystroke(benchmark::State& state, qsizetype bytes, Update update) {
    // The prose is made once per size: the benchmark body runs once per repetition and trial.
    static std::map<qsizetype, Prose> made;
    auto found = made.find(bytes);
    if (found == made.end()) {
        found = made.emplace(bytes, make_prose(bytes)).first;
    }
    const Prose& prose = found->second;
    QPlainTextEdit edit;
    QLabel label;
    edit.setPlainText(prose.text);
    QTextDocument& document = *edit.document();
    using Clock = std::chrono::steady_clock;
    Clock::time_point started;
    Clock::time_point ended;
    stovrin::widgets::WordCounter* counter = nullptr;
    if (update != Update::Recount) {
        QObject::connect(&document, &QTextDocument::contentsChange, &document, [&started] { started = Clock::now(); });
        counter = new stovrin::widgets::WordCounter(&document);
        QObject::connect(counter, &stovrin::widgets::WordCounter::count_changed, &label, [&label](qsizetype count) {
            const QString text = stovrin::base::format_word_count(count);
            if (text != label.text()) {
                label.setText(text);
            }
        });
        QObject::connect(&document, &QTextDocument::contentsChange, &document, [&ended] { ended = Clock::now(); });
        if (counter->count() != prose.words) {
            state.SkipWithError("wrong word count");
            return;
        }
    }
    // Positions spread over the whole text, the same on every run.
    int position = 0;
    bool letter = true;
    for (auto _ : state) {
        position = (position + 104729) % (document.characterCount() - 1);
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        const QString typed = letter ? QStringLiteral("x") : QStringLiteral(" ");
        letter = !letter;
        switch (update) {
        case Update::Recount: {
            cursor.insertText(typed);
            const Clock::time_point start = Clock::now();
            recount_whole(edit, label);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            break;
        }
        case Update::Counter:
            cursor.insertText(typed);
            state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
            break;
        case Update::Keystroke: {
            const Clock::time_point start = Clock::now();
            cursor.insertText(typed);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            break;
        }
        }
    }
    if (counter != nullptr && counter->count() != stovrin::base::count_words(edit.toPlainText())) {
        state.SkipWithError("the kept count went wrong");
    }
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
        std::printf("\nreading a pane's text\n%-8s %12s %12s %8s %16s\n", "size", "Qt copy ms", "pane ms", "ratio",
                    "one line ms");
        for (const Size& size : SIZES) {
            const auto floor = _ms.find("to_plain_text/" + size.label);
            const auto pane = _ms.find("pane_text/" + size.label);
            const auto line = _ms.find("pane_text_one_line/" + size.label);
            if (floor == _ms.end() || pane == _ms.end() || line == _ms.end()) {
                continue;
            }
            std::printf("%-8s %12.3f %12.3f %8.3f %16.3f\n", size.label.c_str(), floor->second, pane->second,
                        pane->second / floor->second, line->second);
        }
        std::printf("\none keystroke's count update\n%-8s %12s %12s %16s\n", "size", "recount ms", "counter ms",
                    "keystroke ms");
        for (const Size& size : SIZES) {
            const auto recount = _ms.find("keystroke_recount/" + size.label);
            const auto counter = _ms.find("keystroke_counter/" + size.label);
            const auto whole = _ms.find("keystroke_with_counter/" + size.label);
            if (recount == _ms.end() && counter == _ms.end() && whole == _ms.end()) {
                continue;
            }
            const auto shown = [this](std::map<std::string, double>::const_iterator found) {
                return found == _ms.end() ? 0.0 : found->second;
            };
            std::printf("%-8s %12.3f %12.4f %16.4f\n", size.label.c_str(), shown(recount), shown(counter),
                        shown(whole));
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
    // Floor and handler side by side at each size, so that both see the same machine state. The machine may be
    // shared, so each is repeated and the ratio is taken of the fastest repetitions, the ones least disturbed.
    const auto fastest = [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); };
    const auto add = [&fastest](benchmark::internal::Benchmark* benchmark) {
        benchmark->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ComputeStatistics("min", fastest)
            ->DisplayAggregatesOnly(true);
    };
    using stovrin::base::WordCountKernel;
    const std::pair<const char*, WordCountKernel> kernels[] = {
        {"portable", WordCountKernel::Portable}, {"sse2", WordCountKernel::Sse2}, {"avx2", WordCountKernel::Avx2}};
    const std::pair<const char*, Update> updates[] = {{"keystroke_recount", Update::Recount},
                                                      {"keystroke_counter", Update::Counter},
                                                      {"keystroke_with_counter", Update::Keystroke}};
    for (const Size& size : SIZES) {
        for (const auto& [name, update] : updates) {
            add(benchmark::RegisterBenchmark((std::string(name) + "/" + size.label).c_str(), keystroke, size.bytes,
                                             update)
                    ->UseManualTime());
        }
    }
    for (const Size& size : SIZES) {
        add(benchmark::RegisterBenchmark(("to_plain_text/" + size.label).c_str(), to_plain_text, size.bytes));
        add(benchmark::RegisterBenchmark(("pane_text/" + size.label).c_str(), pane_text, size.bytes, false));
        add(benchmark::RegisterBenchmark(("pane_text_one_line/" + size.label).c_str(), pane_text, size.bytes, true));
        add(benchmark::RegisterBenchmark(("refresh_word_count/" + size.label).c_str(), refresh_word_count, size.bytes));
        add(benchmark::RegisterBenchmark(("count_words/" + size.label).c_str(), count_words, size.bytes,
                                         std::optional<WordCountKernel>()));
        for (const auto& [name, kernel] : kernels) {
            if (stovrin::base::word_count_kernel_available(kernel)) {
                add(benchmark::RegisterBenchmark(("count_words_" + std::string(name) + "/" + size.label).c_str(),
                                                 count_words, size.bytes, std::optional(kernel)));
            }
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    panes.clear();
    prose_panes.clear();
    return 0;
}
