#include "providers/errors.h"
#include "refine/refinement_runner.h"
#include "support/local_server.h"
#include "text/text_parts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using stovrin::refine::RefinementRunner;

namespace {

// What reached the GUI thread, and on which thread it ran.
struct Delivered {
    QStringList replies;
    QStringList errors;
    bool off_gui_thread = false;

    // The callbacks of a text sent whole: its reply, or its error.
    stovrin::refine::PartsCallbacks callbacks() {
        return {.on_progress = {}, .on_ended = [this](const stovrin::refine::Result& result) {
                    off_gui_thread |= QThread::currentThread() != qApp->thread();
                    if (result.ending == stovrin::refine::Ending::Failed) {
                        errors << result.error;
                    } else {
                        replies << QString::fromStdString(result.parts.at(0).refined);
                    }
                }};
    }
};

// Runs `task` as the one request of a short text, which goes whole.
void run_whole(RefinementRunner& runner, std::function<std::string()> task, Delivered& got) {
    runner.refine_in_parts(
        "Words.", 1000, [task = std::move(task)](const std::string&) { return stovrin::providers::ChatReply{task()}; },
        got.callbacks());
}

// A gate that a task waits at until the test opens it, and the report of the post that followed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::optional<bool> handed_over;

    void wait_open() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void posted(bool handed) {
        const std::lock_guard lock(mutex);
        handed_over = handed;
        changed.notify_all();
    }
    std::optional<bool> wait_posted() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return handed_over.has_value(); });
        return handed_over;
    }
};

// What a refinement in parts handed back, with the parts its sender was given, in order.
struct PartsSeen {
    std::mutex mutex;
    std::vector<std::string> sent;
    QList<QPair<int, int>> progress;
    QStringList sources;
    QStringList texts;
    QStringList separators;
    std::optional<bool> finished_cut;
    QString error;
    std::vector<int> failed_parts;
    std::vector<int> as_written;

    void take(const stovrin::refine::Result& result) {
        sources.clear();
        texts.clear();
        separators.clear();
        for (const stovrin::refine::RefinedPart& part : result.parts) {
            sources << QString::fromStdString(part.source);
            texts << QString::fromStdString(part.refined);
            separators << QString::fromStdString(part.separator);
        }
        as_written = result.as_written();
    }
    stovrin::refine::PartsCallbacks callbacks() {
        return {.on_progress =
                    [this](const stovrin::refine::PartsProgress& now) { progress << qMakePair(now.done, now.parts); },
                .on_ended =
                    [this](const stovrin::refine::Result& result) {
                        take(result);
                        if (result.ending == stovrin::refine::Ending::Failed) {
                            error = result.error;
                            failed_parts = result.failed_parts;
                        } else {
                            finished_cut = result.ending == stovrin::refine::Ending::CutAtLimit;
                        }
                    }};
    }
    void record(const std::string& part) {
        const std::lock_guard lock(mutex);
        sent.push_back(part);
    }
    std::vector<std::string> sent_parts() {
        const std::lock_guard lock(mutex);
        return sent;
    }
    QString joined() const {
        QString text;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            text += texts[i] + separators[i];
        }
        return text;
    }
    bool ended() const { return finished_cut.has_value() || !error.isEmpty(); }
};

std::string paragraphs(int count, int sentences) {
    std::string text;
    for (int p = 0; p < count; ++p) {
        text += p > 0 ? "\n\n" : "";
        for (int s = 0; s < sentences; ++s) {
            text += (s > 0 ? " " : "") + std::string("Paragraph ") + std::to_string(p) + " says " + std::to_string(s) +
                    " things about the sea.";
        }
    }
    return text;
}

// Runs the event loop for a while, so that anything posted has had every chance to arrive.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

class TestRefinementRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reply_arrives_on_the_gui_thread() {
        std::atomic<bool> task_off_gui{false};
        Delivered got;
        RefinementRunner runner;
        QThread* const gui = QThread::currentThread();
        run_whole(
            runner,
            [&task_off_gui, gui] {
                task_off_gui = QThread::currentThread() != gui;
                return std::string("Refined \xE2\x80\x94 text");
            },
            got);
        QTRY_COMPARE_WITH_TIMEOUT(got.replies.size(), 1, 10000);
        QCOMPARE(got.replies[0], QStringLiteral("Refined \u2014 text"));
        QVERIFY(got.errors.isEmpty());
        QVERIFY(task_off_gui);
        QVERIFY(!got.off_gui_thread);
    }

    void failures_become_error_text_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("message");
        QTest::newRow("runtime error") << 0 << QStringLiteral("HTTP 500: boom");
        QTest::newRow("runtime error without a message") << 1 << QStringLiteral("RuntimeError: Unknown error");
        QTest::newRow("time-out without a message") << 2 << QStringLiteral("TimeoutError: Unknown error");
        QTest::newRow("standard exception without a message") << 3 << QStringLiteral("Error: Unknown error");
        QTest::newRow("not a standard exception") << 4 << QStringLiteral("Error: Unknown error");
        QTest::newRow("out of memory") << 5 << QStringLiteral("std::bad_alloc");
        QTest::newRow("message in UTF-8") << 6 << QStringLiteral("Connection failed: caf\u00E9");
    }

    void failures_become_error_text() {
        QFETCH(int, thrown);
        QFETCH(QString, message);
        struct Silent : std::exception {
            const char* what() const noexcept override { return ""; }
        };
        Delivered got;
        RefinementRunner runner;
        run_whole(
            runner,
            [thrown]() -> std::string {
                switch (thrown) {
                case 0:
                    throw std::runtime_error("HTTP 500: boom");
                case 1:
                    throw std::runtime_error("");
                case 2:
                    throw stovrin::providers::TimeoutError("");
                case 3:
                    throw Silent();
                case 4:
                    throw 42;
                case 5:
                    throw std::bad_alloc();
                default:
                    throw std::runtime_error("Connection failed: caf\xC3\xA9");
                }
            },
            got);
        QTRY_COMPARE_WITH_TIMEOUT(got.errors.size(), 1, 10000);
        QCOMPARE(got.errors[0], message);
        QVERIFY(got.replies.isEmpty());
        QVERIFY(!got.off_gui_thread);
    }

    // Each run hands back its own outcome, whatever order the workers finish in.
    void runs_are_independent() {
        Delivered got;
        RefinementRunner runner;
        Gate first;
        run_whole(
            runner,
            [&first] {
                first.wait_open();
                return std::string("first");
            },
            got);
        run_whole(
            runner, [] { return std::string("second"); }, got);
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, QStringList{QStringLiteral("second")}, 10000);
        first.release();
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, (QStringList{QStringLiteral("second"), QStringLiteral("first")}), 10000);
    }

    void dropped_when_gone_before_the_post_data() {
        QTest::addColumn<bool>("destroy_runner");
        QTest::addColumn<bool>("fail");
        QTest::newRow("dropped, reply") << false << false;
        QTest::newRow("dropped, error") << false << true;
        QTest::newRow("runner destroyed, reply") << true << false;
        QTest::newRow("runner destroyed, error") << true << true;
    }

    // The receiver goes away while the task still runs: its outcome is never posted, never delivered.
    void dropped_when_gone_before_the_post() {
        QFETCH(bool, destroy_runner);
        QFETCH(bool, fail);
        Delivered got;
        auto gate = std::make_shared<Gate>();
        auto runner = std::make_unique<RefinementRunner>([gate](bool handed) { gate->posted(handed); });
        run_whole(
            *runner,
            [gate, fail]() -> std::string {
                gate->wait_open();
                if (fail) {
                    throw std::runtime_error("late failure");
                }
                return "late reply";
            },
            got);
        if (destroy_runner) {
            runner.reset();
        } else {
            runner->drop_pending_outcomes();
        }
        gate->release();
        QCOMPARE(gate->wait_posted(), std::optional<bool>(false));
        settle();
        QVERIFY(got.replies.isEmpty());
        QVERIFY(got.errors.isEmpty());
    }

    // The worker has posted, but the event loop has not yet run it: dropping still keeps it from arriving.
    void dropped_when_gone_after_the_post() {
        Delivered got;
        auto gate = std::make_shared<Gate>();
        RefinementRunner runner([gate](bool handed) { gate->posted(handed); });
        run_whole(
            runner, [] { return std::string("posted"); }, got);
        QCOMPARE(gate->wait_posted(), std::optional<bool>(true));
        runner.drop_pending_outcomes();
        settle();
        QVERIFY(got.replies.isEmpty());
        QVERIFY(got.errors.isEmpty());
        // A later run is dropped too, and dropping again is harmless.
        runner.drop_pending_outcomes();
        std::atomic<bool> ran{false};
        run_whole(
            runner,
            [&ran] {
                ran = true;
                return std::string("after");
            },
            got);
        QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
        settle();
        QVERIFY(got.replies.isEmpty());
    }

    // Without the drop, the post that the worker reports as handed over is the one that arrives.
    void handed_over_is_delivered() {
        Delivered got;
        auto gate = std::make_shared<Gate>();
        RefinementRunner runner([gate](bool handed) { gate->posted(handed); });
        run_whole(
            runner, [] { return std::string("kept"); }, got);
        QCOMPARE(gate->wait_posted(), std::optional<bool>(true));
        QVERIFY(got.replies.isEmpty()); // not before the event loop runs
        QTRY_COMPARE_WITH_TIMEOUT(got.replies, QStringList{QStringLiteral("kept")}, 10000);
    }

    // One at a time, the parts go one after another, each as its own request, and come back in order with the white
    // space that stood between them; a text that fits one reply goes as it is, in one request, with no progress.
    void parts_go_in_order_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("parts");
        QTest::newRow("fits one reply") << QByteArray("One.\n\nTwo.") << 1000 << 1;
        QTest::newRow("paragraphs") << QByteArray("One.\n\nTwo.\n\nThree.") << 2 << 3;
        QTest::newRow("CRLF and a blank line of spaces") << QByteArray("Un.\r\n\r\nDeux.\n  \nTrois.") << 2 << 3;
        // As many parts as the text cuts into, which is several.
        QTest::newRow("a chapter") << QByteArray::fromStdString(paragraphs(100, 6)) << 1300 << 0;
    }

    void parts_go_in_order() {
        QFETCH(QByteArray, text);
        QFETCH(int, budget);
        QFETCH(int, parts);
        if (parts == 0) {
            parts = int(stovrin::text::split_text(text.toStdString(), std::size_t(budget)).parts.size());
            QVERIFY(parts >= 5);
        }
        PartsSeen got;
        RefinementRunner runner;
        runner.refine_in_parts(
            text.toStdString(), std::size_t(budget),
            [&got](const std::string& part) {
                got.record(part);
                // A reply with white space around it, as models write them.
                return stovrin::providers::ChatReply{"\n<" + part + ">\n"};
            },
            got.callbacks());
        QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 10000);
        QVERIFY(got.error.isEmpty());
        QCOMPARE(*got.finished_cut, false);
        const auto sent = got.sent_parts();
        QCOMPARE(int(sent.size()), parts);
        QString expected;
        if (parts == 1) {
            QCOMPARE(sent[0], text.toStdString());
            QVERIFY(got.progress.isEmpty());
            expected = QStringLiteral("\n<") + QString::fromUtf8(text) + QStringLiteral(">\n");
        } else {
            // Each part's reply without its own white space, then the text's separators.
            QString original = QString::fromUtf8(text);
            for (const std::string& part : sent) {
                const QString piece = QString::fromStdString(part);
                const qsizetype at = original.indexOf(piece);
                QVERIFY(at >= 0);
                expected += original.left(at) + QStringLiteral("<") + piece + QStringLiteral(">");
                original = original.mid(at + piece.size());
            }
            expected += original;
            // Told when the parts are known, then at each part in.
            QCOMPARE(got.progress.size(), parts + 1);
            for (int i = 0; i <= parts; ++i) {
                QCOMPARE(got.progress[i], qMakePair(i, parts));
            }
        }
        QCOMPARE(got.joined(), expected);
    }

    // A part whose reply stops at the length limit is cut in two and both halves go again, so that a wrong
    // estimate costs requests, never text; past the bound, or for a short part, the cut reply is taken as it is.
    void a_cut_part_goes_again_in_halves_data() {
        QTest::addColumn<int>("longest_whole"); // the longest part, in bytes, whose reply is not cut
        QTest::addColumn<bool>("cut");
        QTest::newRow("halves fit") << 1200 << false;
        QTest::newRow("never fits") << 0 << true;
    }

    void a_cut_part_goes_again_in_halves() {
        QFETCH(int, longest_whole);
        QFETCH(bool, cut);
        const std::string text = paragraphs(8, 6);
        PartsSeen got;
        RefinementRunner runner;
        runner.refine_in_parts(
            text, 100000,
            [&got, longest_whole](const std::string& part) {
                got.record(part);
                const bool too_long = part.size() > std::size_t(longest_whole);
                return stovrin::providers::ChatReply{too_long ? part.substr(0, part.size() / 2) : part, too_long};
            },
            got.callbacks());
        QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 10000);
        QCOMPARE(*got.finished_cut, cut);
        const auto sent = got.sent_parts();
        QCOMPARE(sent.front(), text);
        QVERIFY(sent.size() > 2);
        if (!cut) {
            QCOMPARE(got.joined(), QString::fromStdString(text));
            QCOMPARE(got.progress.last().second, got.texts.size());
        } else {
            // Halved as deep as allowed, and no deeper: every kept part was sent MOST_HALVINGS times cut down.
            QVERIFY(got.texts.size() <= 1 << stovrin::refine::MOST_HALVINGS);
            QVERIFY(got.texts.size() > 1);
        }
    }

    // A failure at part k leaves that part as written in its place and says which part failed; the parts after it
    // still go.
    void failure_at_a_part_stands_as_written() {
        PartsSeen got;
        RefinementRunner runner;
        runner.refine_in_parts(
            "One.\n\nTwo.\n\nThree.\n\nFour.", 2,
            [&got](const std::string& part) -> stovrin::providers::ChatReply {
                got.record(part);
                if (part == "Three.") {
                    throw std::runtime_error("HTTP 529: Overloaded");
                }
                return {"<" + part + ">"};
            },
            got.callbacks());
        QTRY_VERIFY_WITH_TIMEOUT(got.ended(), 10000);
        QCOMPARE(got.error, QStringLiteral("HTTP 529: Overloaded"));
        QCOMPARE(got.failed_parts, std::vector<int>{3});
        QCOMPARE(got.as_written, std::vector<int>{3});
        QCOMPARE(got.texts, (QStringList{QStringLiteral("<One.>"), QStringLiteral("<Two.>"), QStringLiteral("Three."),
                                         QStringLiteral("<Four.>")}));
        QVERIFY(!got.finished_cut.has_value());
        QCOMPARE(got.sent_parts().size(), std::size_t(4));
    }

    // Stopped while part k is under way: that part and the ones after it are never sent or handed back, and the stop
    // gives the text with them as written.
    void stop_sends_nothing_more() {
        PartsSeen got;
        RefinementRunner runner;
        Gate gate;
        stovrin::refine::PartsRun run = runner.refine_in_parts(
            "One.\n\nTwo.\n\nThree.\n\nFour.", 2,
            [&got, &gate](const std::string& part) {
                got.record(part);
                if (part == "Two.") {
                    gate.wait_open();
                }
                return stovrin::providers::ChatReply{"<" + part + ">"};
            },
            got.callbacks());
        QTRY_COMPARE_WITH_TIMEOUT(got.sent_parts().size(), std::size_t(2), 10000);
        // value(), not last(): the first look may come before any progress has.
        QTRY_COMPARE_WITH_TIMEOUT(got.progress.value(got.progress.size() - 1), qMakePair(1, 4), 10000);
        got.take(run.stop());
        QCOMPARE(got.texts, (QStringList{QStringLiteral("<One.>"), QStringLiteral("Two."), QStringLiteral("Three."),
                                         QStringLiteral("Four.")}));
        QCOMPARE(got.as_written, (std::vector<int>{2, 3, 4}));
        gate.release();
        settle();
        QCOMPARE(got.sent_parts().size(), std::size_t(2));
        QVERIFY(!got.ended());
    }

    // The stop reaches the request under way: its exchange is cut off rather than left to the idle limit.
    void stop_cuts_off_the_request_under_way() {
        stovrin::test::LocalServer server(
            [](const stovrin::test::Request&) { return stovrin::test::Reply::never_answer(); });
        std::atomic<bool> returned{false};
        PartsSeen got;
        RefinementRunner runner;
        stovrin::refine::PartsRun run = runner.refine_in_parts(
            "Words.", 1000,
            [&server, &returned](const std::string& part) {
                try {
                    stovrin::providers::request_openai("sk-test", "m", "Improve.", part, server.base_url());
                } catch (...) {
                }
                returned = true;
                return stovrin::providers::ChatReply{part};
            },
            got.callbacks());
        QVERIFY(server.wait_for_requests(1, std::chrono::seconds(10)));
        run.stop();
        // Far inside the two minutes that the request would otherwise wait.
        QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
        settle();
        QVERIFY(!got.ended());
    }
};

QTEST_GUILESS_MAIN(TestRefinementRunner)
#include "test_refinement_runner.moc"
