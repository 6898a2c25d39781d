#include "refine/refinement.h"
#include "refine/refinement_result.h"

#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace stovrin::refine;
using stovrin::providers::ChatReply;

Q_DECLARE_METATYPE(stovrin::refine::Ending)
Q_DECLARE_METATYPE(stovrin::refine::Tone)

namespace {

// A chapter of `paragraphs` paragraphs, each long enough that two never share a part.
std::string chapter(int paragraphs) {
    std::string text;
    for (int p = 1; p <= paragraphs; ++p) {
        if (p > 1) {
            text += "\n\n";
        }
        for (int s = 0; s < 100; ++s) {
            text += (s > 0 ? " " : "") + std::string("Paragraph ") + std::to_string(p) + " sentence " +
                    std::to_string(s) + ".";
        }
    }
    return text;
}

// A gate that requests wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Counts a caller that goes on at once.
    void pass_through() {
        const std::lock_guard lock(mutex);
        ++waiting;
        changed.notify_all();
    }
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= count; });
    }
};

RefinementRequest request_for(std::string text) {
    RefinementRequest request;
    request.provider = "OpenAI (GPT)";
    request.model = "m";
    request.system_prompt = "Improve.";
    request.user_text = std::move(text);
    return request;
}

// Waits for the one ending of a start and returns it.
Result ending_of(QSignalSpy& finished) {
    if (!finished.wait(20000) && finished.isEmpty()) {
        return {};
    }
    return finished.constFirst().constFirst().value<Result>();
}

RefinedPart part(std::string source, std::string refined, std::string separator = {}) {
    return {std::move(source), std::move(refined), std::move(separator)};
}

} // namespace

class TestRefinement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<Result>(); }

    // Every ending of a refinement, made by a stand-in service: how it ends, what is in, and its texts.
    void each_ending_data() {
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<int>("fail_at");      // the request that fails, from 1; 0 for none
        QTest::addColumn<QByteArray>("empty"); // what the failing request replies; null to throw instead
        QTest::addColumn<bool>("cut");         // every reply stops at the length limit
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("status");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("shows_text");

        const QString done_text = QStringLiteral("\u2705  Done \u2014 prose refined!");
        const QString failed = QStringLiteral("\u274C  Error \u2014 see details");
        const QString boom = QStringLiteral("HTTP 500: boom");
        const QString empty = QStringLiteral("The model returned an empty reply.");
        QTest::newRow("whole, done") << 1 << 0 << QByteArray() << false << Ending::Done << 1 << 1 << done_text
                                     << Tone::Success << QString() << true;
        QTest::newRow("whole, failed") << 1 << 1 << QByteArray() << false << Ending::Failed << 0 << 1 << failed
                                       << Tone::Error << boom << false;
        QTest::newRow("parts, done") << 4 << 0 << QByteArray() << false << Ending::Done << 4 << 4 << done_text
                                     << Tone::Success << QString() << true;
        // A part that fails stands as written in its place; the others come back refined.
        for (int k = 1; k <= 4; ++k) {
            QTest::addRow("parts, failed at part %d", k)
                << 4 << k << QByteArray() << false << Ending::Failed << 3 << 4
                << QStringLiteral("\u274C  Error \u2014 3 of 4 parts refined; part %1 stands as written, see details")
                       .arg(k)
                << Tone::Error
                << boom + QStringLiteral("\n\nPart %1 of 4 failed. In the refined text, part %1 stands as written; the "
                                         "other 3 parts are refined.")
                              .arg(k)
                << true;
        }
        // A reply with no text would stand in for the writer's: it fails, and the output pane keeps what it had.
        QTest::newRow("whole, empty reply")
            << 1 << 1 << QByteArray("") << false << Ending::Failed << 0 << 1 << failed << Tone::Error << empty << false;
        QTest::newRow("parts, white space at the fifth of eight")
            << 8 << 5 << QByteArray(" \n\xE3\x80\x80") << false << Ending::Failed << 7 << 8
            << QStringLiteral("\u274C  Error \u2014 7 of 8 parts refined; part 5 stands as written, see details")
            << Tone::Error
            << empty + QStringLiteral("\n\nPart 5 of 8 failed. In the refined text, part 5 stands as written; the "
                                      "other 7 parts are refined.")
            << true;
    }

    void each_ending() {
        QFETCH(int, paragraphs);
        QFETCH(int, fail_at);
        QFETCH(QByteArray, empty);
        QFETCH(bool, cut);
        QFETCH(Ending, ending);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(QString, status);
        QFETCH(Tone, tone);
        QFETCH(QString, box);
        QFETCH(bool, shows_text);
        const std::string text = chapter(paragraphs);
        const std::string failing = "Paragraph " + std::to_string(fail_at) + " ";
        Refinement refinement([failing, fail_at, empty, cut](const RefinementRequest& request) -> ChatReply {
            if (fail_at > 0 && request.user_text.starts_with(failing)) {
                // After the parts beside it are in, so that it fails among parts that came back.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!empty.isNull()) {
                    return {empty.toStdString()};
                }
                throw std::runtime_error("HTTP 500: boom");
            }
            return {"[" + request.user_text + "]", cut};
        });
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for(text));
        QVERIFY(refinement.running());
        const Result result = ending_of(finished);
        QVERIFY(!refinement.running());
        QCOMPARE(result.ending, ending);
        QCOMPARE(result.done(), done);
        QCOMPARE(result.total, total);
        QCOMPARE(ending_status(result).text, status);
        QCOMPARE(ending_status(result).tone, tone);
        QCOMPARE(failure_message(result), box);
        QCOMPARE(result.shows_text(), shows_text);
        if (ending == Ending::Failed) {
            QCOMPARE(result.failed_parts, std::vector<int>{fail_at});
        }
        // Each part keeps the slice it was made from, in order; the slices and separators give back the text.
        std::string rebuilt = result.leading;
        QString expected;
        for (const RefinedPart& in : result.parts) {
            QCOMPARE(in.refined, in.as_written ? in.source : "[" + in.source + "]");
            rebuilt += in.source + in.separator;
            expected += QString::fromStdString(in.refined + in.separator);
        }
        if (result.covers_text()) {
            QCOMPARE(rebuilt, text);
            QCOMPARE(result.text(), expected);
        } else if (!result.parts.empty()) {
            QVERIFY(text.starts_with(rebuilt));
            // The separator after the last part in is left off.
            QCOMPARE(result.text(), expected.chopped(qsizetype(result.parts.back().separator.size())));
        }
        QTRY_VERIFY(finished.size() == 1);
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // A text sent whole keeps its reply as the service wrote it; a reply cut at the limit that cannot be cut again
    // is kept with its own warning.
    void a_cut_reply_is_kept_with_a_warning() {
        Refinement refinement([](const RefinementRequest&) { return ChatReply{"  Half a reply", true}; });
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("A short text."));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::CutAtLimit);
        QCOMPARE(result.text(), QStringLiteral("  Half a reply"));
        QCOMPARE(ending_status(result).text, QStringLiteral("\u26A0  Cut off at the model's length limit"));
        QCOMPARE(ending_status(result).tone, Tone::Warning);
        QVERIFY(failure_message(result).isEmpty());
    }

    // Stopped while a request is under way: it ends at once, with the parts that are in, and the late reply of the
    // request under way never reaches it.
    void stop_ends_at_once_data() {
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<int>("held"); // the first part held, and every one after it
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("status");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("whole") << 1 << 1 << 0 << QStringLiteral("\u23F9  Stopped") << Tone::Dim;
        QTest::newRow("parts, none in") << 3 << 1 << 0 << QStringLiteral("\u23F9  Stopped") << Tone::Dim;
        QTest::newRow("parts, two in") << 4 << 3 << 2
                                       << QStringLiteral(
                                              "\u23F9  Stopped \u2014 2 of 4 parts refined, the rest stand as written")
                                       << Tone::Warning;
    }

    void stop_ends_at_once() {
        QFETCH(int, paragraphs);
        QFETCH(int, held);
        QFETCH(int, done);
        QFETCH(QString, status);
        QFETCH(Tone, tone);
        auto gate = std::make_shared<Gate>();
        auto sent = std::make_shared<std::atomic<int>>(0);
        Refinement refinement([gate, sent, held](const RefinementRequest& request) {
            ++*sent;
            if (std::atoi(request.user_text.c_str() + 10) >= held) {
                gate->pass();
            }
            return ChatReply{request.user_text};
        });
        QSignalSpy finished(&refinement, &Refinement::finished);
        QSignalSpy progress(&refinement, &Refinement::progress);
        refinement.start(request_for(chapter(paragraphs)));
        QVERIFY(gate->wait_for_waiting(paragraphs - held + 1));
        if (paragraphs > 1) {
            QTRY_VERIFY(!progress.isEmpty() && progress.constLast().constFirst().toInt() == done);
        }
        QTest::qWait(50);
        QVERIFY(refinement.stop());
        QCOMPARE(finished.size(), 1);
        QVERIFY(!refinement.running());
        QVERIFY(!refinement.stop());
        const Result result = finished.constFirst().constFirst().value<Result>();
        QCOMPARE(result.ending, Ending::Stopped);
        QCOMPARE(result.done(), done);
        QCOMPARE(ending_status(result).text, status);
        QCOMPARE(ending_status(result).tone, tone);
        QCOMPARE(result.shows_text(), done > 0);
        QVERIFY(failure_message(result).isEmpty());
        gate->release();
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(sent->load(), paragraphs);
    }

    // A stop handled while outcomes wait in the queue (the GUI thread was busy) takes them in first: a text whose
    // every part is in ends as done, and one stopped at a later part keeps the parts handed over before it.
    void a_stop_takes_in_what_is_queued_data() {
        QTest::addColumn<int>("held"); // the request that waits until the end; 0 for none
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("status");
        QTest::newRow("every part queued")
            << 0 << Ending::Done << 4 << QStringLiteral("\u2705  Done \u2014 prose refined!");
        QTest::newRow("two parts queued")
            << 3 << Ending::Stopped << 2
            << QStringLiteral("\u23F9  Stopped \u2014 2 of 4 parts refined, the rest stand "
                              "as written");
    }

    void a_stop_takes_in_what_is_queued() {
        QFETCH(int, held);
        QFETCH(Ending, ending);
        QFETCH(int, done);
        QFETCH(QString, status);
        auto gate = std::make_shared<Gate>();
        auto sent = std::make_shared<std::atomic<int>>(0);
        auto last_posted = std::make_shared<Gate>();
        Refinement refinement(
            [gate, sent, held](const RefinementRequest& request) {
                ++*sent;
                if (held > 0 && std::atoi(request.user_text.c_str() + 10) >= held) {
                    gate->pass();
                }
                return ChatReply{"<" + request.user_text + ">"};
            },
            [last_posted](bool) { last_posted->pass_through(); });
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for(chapter(4)));
        // No event is processed from here to the stop: whatever the worker handed over is still queued.
        QVERIFY(held > 0 ? gate->wait_for_waiting(4 - held + 1) : last_posted->wait_for_waiting(1));
        if (held > 0) {
            // The parts before the held ones have had the time to be handed over; no event is processed meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        QVERIFY(finished.isEmpty());
        QVERIFY(refinement.stop());
        QCOMPARE(finished.size(), 1);
        const Result result = finished.constFirst().constFirst().value<Result>();
        QCOMPARE(result.ending, ending);
        QCOMPARE(result.done(), done);
        QCOMPARE(ending_status(result).text, status);
        gate->release();
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // A service that stops every reply at the length limit: parts are cut in two again within a bound for the
    // whole text, not thirty-one times each, and the status names the parts that came back cut.
    void redo_of_cut_parts_is_bounded_for_the_text() {
        auto sent = std::make_shared<std::atomic<int>>(0);
        Refinement refinement([sent](const RefinementRequest& request) {
            ++*sent;
            return ChatReply{request.user_text, true};
        });
        QSignalSpy finished(&refinement, &Refinement::finished);
        const int paragraphs = 12;
        refinement.start(request_for(chapter(paragraphs)));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::CutAtLimit);
        QVERIFY2(sent->load() <= paragraphs + std::max(paragraphs, MOST_REDOS_OF_ONE_PART),
                 qPrintable(QString::number(sent->load())));
        QCOMPARE(result.done(), result.total);
        // Every reply was cut, so every part is named.
        QCOMPARE(ending_status(result).text,
                 QStringLiteral("\u26A0  Cut off at the model's length limit in %1 of %1 parts").arg(result.total));
    }

    void cut_parts_are_named_data() {
        QTest::addColumn<QList<int>>("cut"); // the parts, from 1, that came back cut
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("where");
        QTest::newRow("sent whole") << QList<int>{1} << 1 << QString();
        QTest::newRow("one") << QList<int>{3} << 8 << QStringLiteral(" in part 3 of 8");
        QTest::newRow("two") << QList<int>{3, 7} << 8 << QStringLiteral(" in parts 3 and 7 of 8");
        QTest::newRow("three") << QList<int>{2, 3, 7} << 8 << QStringLiteral(" in parts 2, 3 and 7 of 8");
        QTest::newRow("more") << QList<int>{1, 2, 3, 5} << 100 << QStringLiteral(" in 4 of 100 parts");
    }

    void cut_parts_are_named() {
        QFETCH(QList<int>, cut);
        QFETCH(int, total);
        QFETCH(QString, where);
        Result result;
        result.total = total;
        result.ending = Ending::CutAtLimit;
        for (int i = 1; i <= total; ++i) {
            result.parts.push_back({"s", "r", " ", cut.contains(i)});
        }
        QCOMPARE(ending_status(result).text, QStringLiteral("\u26A0  Cut off at the model's length limit") + where);
        QCOMPARE(ending_status(result).tone, Tone::Warning);
    }

    // A start while one runs stops that one first: each start ends once, the later one with its own text.
    void a_new_start_ends_the_one_under_way() {
        auto gate = std::make_shared<Gate>();
        Refinement refinement([gate](const RefinementRequest& request) {
            if (request.user_text == "First.") {
                gate->pass();
            }
            return ChatReply{"<" + request.user_text + ">"};
        });
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("First."));
        QVERIFY(gate->wait_for_waiting(1));
        refinement.start(request_for("Second."));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.constFirst().constFirst().value<Result>().ending, Ending::Stopped);
        gate->release();
        QTRY_COMPARE(finished.size(), 2);
        const Result second = finished.at(1).constFirst().value<Result>();
        QCOMPARE(second.ending, Ending::Done);
        QCOMPARE(second.text(), QStringLiteral("<Second.>"));
        QTest::qWait(100);
        QCOMPARE(finished.size(), 2);
    }

    // While the ending is told, its result can be had shared, as the one told of, and kept past it; not otherwise.
    void the_ending_is_shared_while_it_is_told_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("finished") << false;
        QTest::newRow("stopped") << true;
    }

    void the_ending_is_shared_while_it_is_told() {
        QFETCH(bool, stop);
        auto gate = std::make_shared<Gate>();
        Refinement refinement([gate, stop](const RefinementRequest& request) {
            if (stop) {
                gate->pass();
            }
            return ChatReply{"<" + request.user_text + ">"};
        });
        std::shared_ptr<const Result> kept;
        bool same = false;
        connect(&refinement, &Refinement::finished, this, [&](const Result& result) {
            kept = refinement.ending();
            same = kept.get() == &result;
        });
        QVERIFY(refinement.ending() == nullptr);
        refinement.start(request_for("Shared."));
        if (stop) {
            QVERIFY(gate->wait_for_waiting(1));
            refinement.stop();
        }
        QTRY_VERIFY(kept != nullptr);
        QVERIFY(same);
        QVERIFY(refinement.ending() == nullptr);
        QCOMPARE(kept->ending, stop ? Ending::Stopped : Ending::Done);
        QCOMPARE(kept->text(), stop ? QString() : QStringLiteral("<Shared.>"));
        gate->release();
    }

    // Once outcomes are dropped (the window is closing), a refinement still running reports nothing.
    void dropped_outcomes_end_nothing() {
        auto gate = std::make_shared<Gate>();
        std::atomic<int> posted{-1};
        Refinement refinement(
            [gate](const RefinementRequest& request) {
                gate->pass();
                return ChatReply{request.user_text};
            },
            [&posted](bool handed_over) { posted = handed_over ? 1 : 0; });
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("Words."));
        QVERIFY(gate->wait_for_waiting(1));
        refinement.drop_pending_outcomes();
        QVERIFY(!refinement.running());
        gate->release();
        QTRY_COMPARE(posted.load(), 0);
        QTest::qWait(100);
        QVERIFY(finished.isEmpty());
    }

    // The texts of an ending are functions of the result alone.
    void progress_and_ending_texts() {
        QCOMPARE(running_status().text, QStringLiteral("\u23F3  Refining your prose\u2026"));
        QCOMPARE(running_status().tone, Tone::Accent);
        QCOMPARE(running_status(3, 8).text, QStringLiteral("\u23F3  Refining your prose\u2026 3 of 8 parts done"));
        QCOMPARE(running_status(3, 8, 20).text,
                 QStringLiteral("\u23F3  Refining your prose\u2026 3 of 8 parts done, waiting 20 s for the service's "
                                "rate limit"));

        Result stopped;
        stopped.total = 1;
        stopped.ending = Ending::Stopped;
        stopped.parts = {part("One.", "Un.")};
        // A whole text stopped after its reply came in (the stop raced the ending) still shows what came.
        QVERIFY(stopped.shows_text());
        QCOMPARE(ending_status(stopped).text, QStringLiteral("\u23F9  Stopped \u2014 1 of 1 parts refined"));

        Result failed;
        failed.total = 1;
        failed.ending = Ending::Failed;
        failed.error = QStringLiteral("Connection failed");
        QCOMPARE(failure_message(failed), QStringLiteral("Connection failed"));
        QVERIFY(!failed.shows_text());
    }

    // The parts that stand as written are named in the status and the box, a run of three or more as a range.
    void parts_as_written_are_named_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QList<int>>("as_written");
        QTest::addColumn<QList<int>>("failed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box");
        QTest::newRow("failed, two") << Ending::Failed << QList<int>{5, 9} << QList<int>{5, 9}
                                     << QStringLiteral(
                                            "\u274C  Error \u2014 9 of 11 parts refined; parts 5 and 9 stand "
                                            "as written, see details")
                                     << QStringLiteral(
                                            "boom\n\nParts 5 and 9 of 11 failed. In the refined text, parts 5 "
                                            "and 9 stand as written; the other 9 parts are refined.");
        QTest::newRow("failed, one and a run")
            << Ending::Failed << QList<int>{2, 7, 8, 9, 10, 11} << QList<int>{2, 7}
            << QStringLiteral("\u274C  Error \u2014 5 of 11 parts refined; parts 2 and 7\u201311 stand as written, see "
                              "details")
            << QStringLiteral("boom\n\nParts 2 and 7 of 11 failed. In the refined text, parts 2 and 7\u201311 stand as "
                              "written; the other 5 parts are refined.");
        QTest::newRow("stopped, the rest")
            << Ending::Stopped << QList<int>{7, 8, 9, 10, 11} << QList<int>{}
            << QStringLiteral("\u23F9  Stopped \u2014 6 of 11 parts refined, the rest stand as written") << QString();
        QTest::newRow("stopped, here and there")
            << Ending::Stopped << QList<int>{2, 4, 9, 10, 11} << QList<int>{}
            << QStringLiteral("\u23F9  Stopped \u2014 6 of 11 parts refined; parts 2, 4 and 9\u201311 stand as written")
            << QString();
    }

    void parts_as_written_are_named() {
        QFETCH(Ending, ending);
        QFETCH(QList<int>, as_written);
        QFETCH(QList<int>, failed);
        QFETCH(QString, status);
        QFETCH(QString, box);
        Result result;
        result.total = 11;
        result.ending = ending;
        result.error = QStringLiteral("boom");
        result.failed_parts = {failed.begin(), failed.end()};
        for (int i = 1; i <= result.total; ++i) {
            const bool left = as_written.contains(i);
            result.parts.push_back({"s", left ? "s" : "r", " ", false, left});
        }
        QCOMPARE(ending_status(result).text, status);
        QCOMPARE(failure_message(result), box);
        QVERIFY(result.shows_text());
        // The whole text, each part as written or refined in its place.
        QString whole;
        for (int i = 1; i <= result.total; ++i) {
            whole += as_written.contains(i) ? QStringLiteral("s ") : QStringLiteral("r ");
        }
        QCOMPARE(result.text(), whole);
    }

    // The joined text puts the text's own white space between the parts and, once every part is in, after the
    // last one; a text not yet whole ends with its last part.
    void joined_text() {
        Result result;
        result.leading = "\n";
        result.total = 3;
        result.parts = {part("A.", "Ah.", "\n\n"), part("B.", "Bee.", "\n"), part("C.", "See.", "  ")};
        result.ending = Ending::Done;
        QCOMPARE(result.text(), QStringLiteral("\nAh.\n\nBee.\nSee.  "));
        result.ending = Ending::Failed;
        result.parts.pop_back();
        QCOMPARE(result.text(), QStringLiteral("\nAh.\n\nBee."));
        QCOMPARE(Result::of_reply("x", "caf\xC3\xA9 ").text(), QStringLiteral("caf\u00E9 "));
    }

    // Every part of a system prompt's budget leaves room for the reply and the context.
    void budget_leaves_room_for_the_reply() {
        const std::size_t budget = part_budget(std::string(300, 'x'));
        QVERIFY(budget > 1000);
        QVERIFY(budget * 5 / 2 + 100 < 4096);
    }
};

QTEST_GUILESS_MAIN(TestRefinement)
#include "test_refinement.moc"
