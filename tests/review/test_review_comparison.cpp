// The comparison of a result with the text it was made from, and its worker: every way a refinement ends gives a
// review whose changes, all taken, make the refined text and, all left, the writer's; no change spans two parts; a
// refined text the writer edited is compared whole and kept whole; and the worker hands back only the comparison
// still wanted, on the GUI thread.
#include "base/cancellation.h"
#include "review/review.h"
#include "review/review_runner.h"
#include "review/review_text.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>

using namespace stovrin;
using namespace stovrin::review;
using refine::Ending;
using refine::RefinedPart;
using refine::Result;

Q_DECLARE_METATYPE(stovrin::refine::Result)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

struct Part {
    const char* source;
    const char* refined;
    const char* separator;
};

Result result_of(std::initializer_list<Part> parts, Ending ending = Ending::Done, int total = 0,
                 std::string leading = {}) {
    Result result;
    result.leading = std::move(leading);
    for (const Part& part : parts) {
        result.parts.push_back({part.source, part.refined, part.separator, false});
    }
    result.ending = ending;
    result.total = total > 0 ? total : std::max<int>(1, int(parts.size()));
    if (ending == Ending::Failed) {
        result.failed_parts = {result.done() + 1};
        result.error = QStringLiteral("Error: boom");
    }
    return result;
}

// The writer's text as far as the result's parts reach, joined as the result joins its refined parts.
QString sources_of(const Result& result) {
    Result sources = result;
    for (RefinedPart& part : sources.parts) {
        part.refined = part.source;
    }
    return sources.text();
}

const Result THREE_PARTS =
    result_of({{"The old man walked slowly along the quiet road.", "The old man strolled down the quiet road.", "\n\n"},
               {"He had not eaten since morning.", "He had eaten nothing since dawn.", " "},
               {"The light was going, and the sea was grey.", "The light was fading; the sea lay grey.", "\n"}});

} // namespace

class TestReviewComparison : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void both_texts_come_back_data() {
        QTest::addColumn<Result>("result");
        QTest::addColumn<std::optional<QString>>("pane");
        QTest::addColumn<bool>("whole");

        const std::optional<QString> unread;
        QTest::newRow("sent whole") << Result::of_reply("It was a dark and stormy night.",
                                                        "The night was dark, and a storm raged.")
                                    << unread << false;
        QTest::newRow("three parts") << THREE_PARTS << unread << false;
        QTest::newRow("a part unchanged")
            << result_of({{"Stay as you are.", "Stay as you are.", "\n\n"}, {"Go on.", "Move along.", ""}}) << unread
            << false;
        QTest::newRow("a part made empty of words")
            << result_of({{"Cut me.", "", " "}, {"Keep me.", "Keep me, please.", ""}}) << unread << false;
        QTest::newRow("leading white space")
            << result_of({{"One.", "Uno.", "\n"}, {"Two.", "Dos.", ""}}, Ending::Done, 0, "\n  ") << unread << false;
        QTest::newRow("stopped after two of four")
            << result_of({{"First part.", "The first part.", "\n\n"}, {"Second part.", "The second.", "\n\n"}},
                         Ending::Stopped, 4)
            << unread << false;
        QTest::newRow("failed at part 3")
            << result_of({{"First part.", "The first part.", "\n\n"}, {"Second part.", "The second.", " "}},
                         Ending::Failed, 3)
            << unread << false;
        QTest::newRow("cut at the limit")
            << result_of({{"A long tale.", "A long, long tale", ""}}, Ending::CutAtLimit) << unread << false;
        QTest::newRow("multi-byte text") << result_of({{"Le caf\u00e9 \u00e9tait ferm\u00e9 \U0001F600.",
                                                        "Le caf\u00e9 restait clos \U0001F600.", "\n\n"},
                                                       {"\u65e5\u672c\u8a9e\u306e\u6587\u3002",
                                                        "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002", ""}})
                                         << unread << false;
        QTest::newRow("the pane as the result left it")
            << THREE_PARTS << std::optional<QString>(THREE_PARTS.text()) << false;
        QTest::newRow("the pane edited") << THREE_PARTS
                                         << std::optional<QString>(QStringLiteral(
                                                "The old man strolled down the road.\n\nHe had eaten nothing. "
                                                "The light was fading; the sea lay grey and still.\n"))
                                         << true;
        QTest::newRow("the pane edited across the parts")
            << THREE_PARTS << std::optional<QString>(QStringLiteral("The old man strolled. The light was fading."))
            << true;
        QTest::newRow("the pane emptied") << THREE_PARTS << std::optional<QString>(QString()) << true;
        QTest::newRow("the pane of a stopped result edited")
            << result_of({{"First part.", "The first part.", "\n\n"}}, Ending::Stopped, 3)
            << std::optional<QString>(QStringLiteral("The first part, edited.")) << true;
    }

    void both_texts_come_back() {
        QFETCH(Result, result);
        QFETCH(std::optional<QString>, pane);
        QFETCH(bool, whole);

        const base::Cancellation running;
        Review review(compare_result(result, pane, running));
        QCOMPARE(review.compared_whole(), whole);
        const QString refined = whole ? *pane : result.text();
        QCOMPARE(review.composed(), refined);
        QCOMPARE(review.count() > 0, refined != sources_of(result));
        review.leave_all();
        QCOMPARE(review.composed(), sources_of(result));
        review.take_all();
        QCOMPARE(review.composed(), refined);
    }

    // Each part is compared with its own source: every change lies inside the stretch of the review that the part's
    // comparison alone makes, never across the white space between parts.
    void no_change_spans_two_parts() {
        const base::Cancellation running;
        const Result& result = THREE_PARTS;
        const ReviewText all = compare_result(result, std::nullopt, running);
        QVERIFY(!all.changes.empty());
        qsizetype at = qsizetype(result.leading.size());
        std::vector<std::pair<qsizetype, qsizetype>> stretches;
        for (const RefinedPart& part : result.parts) {
            const ReviewText alone = compare_result(Result::of_reply(part.source, part.refined), std::nullopt, running);
            stretches.emplace_back(at, at + alone.text.size());
            QCOMPARE(all.text.sliced(at, alone.text.size()), alone.text);
            at += alone.text.size() + QString::fromStdString(part.separator).size();
        }
        QCOMPARE(at, all.text.size());
        for (const Change& change : all.changes) {
            const bool inside = std::any_of(stretches.begin(), stretches.end(), [&](const auto& stretch) {
                return change.at >= stretch.first && change.end() <= stretch.second;
            });
            QVERIFY2(inside, qPrintable(all.text.sliced(change.at, change.end() - change.at)));
        }
    }

    void a_cancelled_comparison_gives_nothing() {
        base::Cancellation stopped;
        stopped.cancel();
        const ReviewText text = compare_result(THREE_PARTS, std::nullopt, stopped);
        QVERIFY(text.text.isEmpty());
        QVERIFY(text.changes.empty());
    }

    // The worker's text comes back through the event loop, on the GUI thread, for the comparison still wanted.
    void the_worker_hands_back_the_last_start() {
        std::atomic<int> posted{0};
        std::atomic<int> dropped{0};
        ReviewRunner runner([&](bool handed_over) { (handed_over ? posted : dropped) += 1; });
        const auto first = std::make_shared<const Result>(result_of({{"An older text.", "A text refined first.", ""}}));
        const auto second = std::make_shared<const Result>(THREE_PARTS);
        QStringList delivered;
        const QThread* gui = QThread::currentThread();
        bool on_gui = true;
        const auto keep = [&](Compared compared) {
            on_gui = on_gui && QThread::currentThread() == gui;
            delivered << Review(std::move(compared.text)).composed();
        };
        runner.start(first, std::nullopt, keep);
        QVERIFY(runner.running());
        runner.start(second, std::nullopt, keep);
        QTRY_VERIFY(posted + dropped == 2);
        QTRY_COMPARE(delivered, QStringList{THREE_PARTS.text()});
        QVERIFY(on_gui);
        QVERIFY(!runner.running());
    }

    // What the worker prepares of the text is made there, off the GUI thread, and comes back with that text.
    void the_worker_prepares_what_it_hands_back() {
        ReviewRunner runner;
        const QThread* gui = QThread::currentThread();
        std::atomic<bool> prepared_off_gui{false};
        std::optional<Compared> delivered;
        runner.start(
            std::make_shared<const Result>(THREE_PARTS), std::nullopt,
            [&](Compared compared) { delivered = std::move(compared); },
            [&](const ReviewText& text) {
                prepared_off_gui = QThread::currentThread() != gui;
                return std::static_pointer_cast<void>(std::make_shared<qsizetype>(text.text.size()));
            });
        QTRY_VERIFY(delivered.has_value());
        QVERIFY(prepared_off_gui);
        QVERIFY(delivered->prepared != nullptr);
        QCOMPARE(*std::static_pointer_cast<qsizetype>(delivered->prepared), delivered->text.text.size());
        QVERIFY(!delivered->text.changes.empty());
    }

    void a_cancelled_or_dropped_comparison_never_arrives_data() {
        QTest::addColumn<bool>("drop"); // drop_pending_outcomes, else cancel
        QTest::newRow("cancelled") << false;
        QTest::newRow("dropped") << true;
    }

    void a_cancelled_or_dropped_comparison_never_arrives() {
        QFETCH(bool, drop);
        std::atomic<int> reported{0};
        ReviewRunner runner([&](bool) { ++reported; });
        int delivered = 0;
        runner.start(std::make_shared<const Result>(THREE_PARTS), std::nullopt, [&](Compared) { ++delivered; });
        if (drop) {
            runner.drop_pending_outcomes();
        } else {
            runner.cancel();
        }
        QVERIFY(!runner.running());
        QTRY_COMPARE(reported.load(), 1);
        runner.deliver_pending();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }

    // The worker may still be comparing when its runner goes, or have handed its text over; either way the text is
    // dropped.
    void a_comparison_outlives_its_runner() {
        std::atomic<int> reported{0};
        {
            ReviewRunner runner([&](bool) { ++reported; });
            runner.start(std::make_shared<const Result>(THREE_PARTS), std::nullopt,
                         [](Compared) { QFAIL("delivered after its runner went"); });
        }
        QTRY_COMPARE(reported.load(), 1);
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(TestReviewComparison)
#include "test_review_comparison.moc"
