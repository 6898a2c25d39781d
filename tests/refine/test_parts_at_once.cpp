// A text in parts refined side by side against a local server in each provider's form: the parts in flight, the
// order of the result, the parts that stand as written after a failure or a stop, and the waits for a rate limit.
#include "refine/refinement.h"
#include "refine/refinement_result.h"
#include "support/local_server.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace stovrin::refine;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::Request;

Q_DECLARE_METATYPE(stovrin::refine::Ending)

namespace {

using Clock = std::chrono::steady_clock;

// A paragraph long enough that two never share a part; its first words name it.
std::string paragraph(int p) {
    std::string text;
    for (int s = 0; s < 100; ++s) {
        text +=
            (s > 0 ? " " : "") + std::string("Paragraph ") + std::to_string(p) + " sentence " + std::to_string(s) + ".";
    }
    return text;
}

std::string chapter(int paragraphs) {
    std::string text;
    for (int p = 1; p <= paragraphs; ++p) {
        text += (p > 1 ? "\n\n" : "") + paragraph(p);
    }
    return text;
}

// The paragraph that a request's part is: the number after the first "Paragraph ".
int paragraph_of(const Request& request) {
    const auto at = request.body.find("Paragraph ");
    return at == std::string::npos ? 0 : std::atoi(request.body.c_str() + at + 10);
}

// The refined text of paragraph `p` as the server writes it.
std::string refined(int p) {
    return "Refined paragraph " + std::to_string(p) + ".";
}

// The chapter with every paragraph refined but those in `as_written`.
QString expected_text(int paragraphs, const std::set<int>& as_written) {
    std::string text;
    for (int p = 1; p <= paragraphs; ++p) {
        text += (p > 1 ? "\n\n" : "") + (as_written.contains(p) ? paragraph(p) : refined(p));
    }
    return QString::fromStdString(text);
}

// A success in the form of the request's service.
Reply success(const Request& request, const std::string& text) {
    if (request.path == "/v1/messages") {
        return Reply::json("{\"type\":\"message\",\"content\":[{\"type\":\"text\",\"text\":\"" + text +
                           "\"}],\"stop_reason\":\"end_turn\"}");
    }
    if (request.path == "/api/chat") {
        return Reply::json("{\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
                           "\"},\"done\":true,\"done_reason\":\"stop\"}");
    }
    return Reply::json("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
                       "\"},\"finish_reason\":\"stop\"}]}");
}

Reply failure(int status, const std::string& body, std::vector<stovrin::test::Header> headers = {}) {
    Reply reply = Reply::json(body, status, status == 429 ? "Too Many Requests" : "Error");
    for (auto& header : headers) {
        reply.headers.push_back(std::move(header));
    }
    return reply;
}

RefinementRequest request_for(const std::string& provider, const LocalServer& server, std::string text) {
    RefinementRequest request;
    request.provider = provider;
    request.model = "m";
    request.api_key = "sk-test";
    request.system_prompt = "Improve.";
    request.user_text = std::move(text);
    request.base_url = server.base_url();
    return request;
}

Result ending_of(QSignalSpy& finished) {
    if (finished.isEmpty() && !finished.wait(60000)) {
        return {};
    }
    return finished.constFirst().constFirst().value<Result>();
}

// The requests that the server had for each paragraph, and when each came.
struct Arrivals {
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> seen;
    // How many requests the server held at once when each request came after the first rate limit answer.
    std::vector<std::size_t> in_flight_after_limit;
    bool limited = false;

    int note(const Request& request) {
        const int p = paragraph_of(request);
        const std::lock_guard lock(mutex);
        seen.emplace_back(p, Clock::now());
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [p](const auto& s) { return s.first == p; }));
    }
    int count(int p) {
        const std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [p](const auto& s) { return s.first == p; }));
    }
    // The time between the first two requests for paragraph `p`.
    std::chrono::milliseconds gap(int p) {
        const std::lock_guard lock(mutex);
        std::vector<Clock::time_point> times;
        for (const auto& [q, at] : seen) {
            if (q == p) {
                times.push_back(at);
            }
        }
        return times.size() < 2 ? std::chrono::milliseconds(-1)
                                : std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]);
    }
};

} // namespace

class TestPartsAtOnce : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<Result>(); }

    // The cloud services have four parts under way at once and never more, Ollama one; the later parts answer
    // first, and the result holds every part in the text's order, each request in its provider's form.
    void parts_side_by_side_in_order_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("at_once");
        QTest::newRow("OpenAI") << QStringLiteral("OpenAI (GPT)") << QStringLiteral("/v1/chat/completions") << 4;
        QTest::newRow("Anthropic") << QStringLiteral("Anthropic (Claude)") << QStringLiteral("/v1/messages") << 4;
        QTest::newRow("OpenAI-Compatible")
            << QStringLiteral("OpenAI-Compatible") << QStringLiteral("/v1/chat/completions") << 4;
        QTest::newRow("Ollama") << QStringLiteral("Ollama (Local)") << QStringLiteral("/api/chat") << 1;
    }

    void parts_side_by_side_in_order() {
        QFETCH(QString, provider);
        QFETCH(QString, path);
        QFETCH(int, at_once);
        constexpr int PARTS = 12;
        LocalServer server([](const Request& request) {
            const int p = paragraph_of(request);
            Reply reply = success(request, refined(p));
            // Within each four, the later parts answer first.
            reply.delay = std::chrono::milliseconds(40 * (4 - (p - 1) % 4));
            return reply;
        });
        Refinement refinement(send_refinement);
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for(provider.toStdString(), server, chapter(PARTS)));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::Done);
        QCOMPARE(result.total, PARTS);
        QCOMPARE(result.text(), expected_text(PARTS, {}));
        QCOMPARE(int(server.most_in_flight()), at_once);
        const auto requests = server.requests();
        QCOMPARE(int(requests.size()), PARTS);
        for (const Request& request : requests) {
            QCOMPARE(QString::fromStdString(request.path), path);
        }
    }

    // A part that fails stands as the writer wrote it, in its place, and the others come back refined; a failure
    // before any part is in sends no more parts, and the lower pane keeps what it had.
    void a_failed_part_stands_as_written_data() {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<bool>("shows_text");
        for (int p = 1; p <= 6; ++p) {
            QTest::addRow("part %d of 6", p) << QList<int>{p} << true;
        }
        QTest::newRow("parts 2 and 5 of 6") << QList<int>{2, 5} << true;
        QTest::newRow("every part") << QList<int>{1, 2, 3, 4, 5, 6} << false;
    }

    void a_failed_part_stands_as_written() {
        QFETCH(QList<int>, failing);
        QFETCH(bool, shows_text);
        constexpr int PARTS = 6;
        auto arrived = std::make_shared<std::atomic<int>>(0);
        LocalServer server([failing, arrived](const Request& request) {
            const int p = paragraph_of(request);
            ++*arrived;
            if (failing.contains(p)) {
                Reply reply = failure(500, "{\"error\":{\"message\":\"boom\"}}");
                // After the others, so that parts are in by then.
                reply.delay = std::chrono::milliseconds(failing.size() < PARTS ? 400 : 0);
                if (failing.size() == PARTS) {
                    // Every part fails: the answers wait for the four that go at once, however slowly their
                    // threads start, so that the count below is of what the refinement sends, not of timing.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (*arrived < 4 && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
                return reply;
            }
            return success(request, refined(p));
        });
        Refinement refinement(send_refinement);
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("OpenAI (GPT)", server, chapter(PARTS)));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::Failed);
        QCOMPARE(result.shows_text(), shows_text);
        if (shows_text) {
            QCOMPARE(result.text(), expected_text(PARTS, {failing.begin(), failing.end()}));
            QCOMPARE(result.done(), PARTS - int(failing.size()));
        } else {
            QCOMPARE(result.done(), 0);
            // The four that went at once failed; nothing more was sent.
            QCOMPARE(int(server.requests().size()), 4);
        }
    }

    // Stopped with parts in flight: every request under way is cut off at once, nothing more is sent, and the parts
    // that are not in stand as written, in their places.
    void a_stop_leaves_the_whole_text_data() {
        QTest::addColumn<QList<int>>("answered"); // the parts that the server answers; it holds the others
        for (int k = 0; k <= 5; ++k) {
            QList<int> first;
            for (int p = 1; p <= k; ++p) {
                first << p;
            }
            QTest::addRow("%d of 6 in", k) << first;
        }
        QTest::newRow("all but the second") << QList<int>{1, 3, 4, 5, 6};
    }

    void a_stop_leaves_the_whole_text() {
        QFETCH(QList<int>, answered);
        constexpr int PARTS = 6;
        LocalServer server([answered](const Request& request) {
            const int p = paragraph_of(request);
            return answered.contains(p) ? success(request, refined(p)) : Reply::never_answer();
        });
        Refinement refinement(send_refinement);
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("OpenAI (GPT)", server, chapter(PARTS)));
        // Every part that the server answers has been asked, and the others are held.
        const int held = std::min(4, PARTS - int(answered.size()));
        QTRY_COMPARE_WITH_TIMEOUT(int(server.requests().size()), int(answered.size()) + held, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(int(server.in_flight()), held, 20000);
        QTest::qWait(100);
        const std::size_t asked = server.requests().size();
        QVERIFY(refinement.stop());
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::Stopped);
        std::set<int> as_written;
        for (int p = 1; p <= PARTS; ++p) {
            if (!answered.contains(p)) {
                as_written.insert(p);
            }
        }
        QCOMPARE(result.done(), int(answered.size()));
        QCOMPARE(result.shows_text(), !answered.isEmpty());
        if (!answered.isEmpty()) {
            QCOMPARE(result.text(), expected_text(PARTS, as_written));
        }
        // The held requests end at once, not at the two minutes of the idle limit.
        QTRY_COMPARE_WITH_TIMEOUT(int(server.in_flight()), 0, 5000);
        QTest::qWait(300);
        QCOMPARE(server.requests().size(), asked);
        QCOMPARE(finished.size(), 1);
    }

    // A part answered for the service's rate limit, or as overloaded, waits the time that the service gives and goes
    // again, at most three times; an answer for the quota or the bill is not waited out.
    void rate_limits_are_waited_out_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retry_after"); // empty for none
        QTest::addColumn<int>("answers");            // how many times part 3 is answered so
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("asked");    // how many times part 3 was asked
        QTest::addColumn<int>("least_ms"); // the least time between its first two requests
        const QByteArray openai_limit = "{\"error\":{\"message\":\"Rate limit reached for m in organization org-x on "
                                        "requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in "
                                        "1.5s. Visit https://platform.openai.com/account/rate-limits to learn more.\","
                                        "\"type\":\"requests\",\"param\":null,\"code\":\"rate_limit_exceeded\"}}";
        const QByteArray openai_ms = QByteArray(openai_limit).replace("1.5s", "120ms");
        const QByteArray quota = "{\"error\":{\"message\":\"You exceeded your current quota, please check your plan "
                                 "and billing details.\",\"type\":\"insufficient_quota\",\"param\":null,"
                                 "\"code\":\"insufficient_quota\"}}";
        const QByteArray anthropic_limit = "{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":"
                                           "\"Number of requests has exceeded your "
                                           "per-minute rate limit\"}}";
        const QByteArray overloaded =
            "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}";
        const QByteArray billing = "{\"type\":\"error\",\"error\":{\"type\":\"billing_error\",\"message\":\"Your "
                                   "credit balance is too low\"}}";
        const QByteArray spend = "{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":\"You have "
                                 "reached your spend limit\","
                                 "\"details\":{\"error_code\":\"enforced_spend_limit_reached\"}}}";
        const QString openai = QStringLiteral("OpenAI (GPT)");
        const QString anthropic = QStringLiteral("Anthropic (Claude)");
        QTest::newRow("429, retry-after")
            << openai << 429 << openai_limit << QByteArray("1") << 1 << Ending::Done << 2 << 900;
        QTest::newRow("429, the seconds of the message")
            << openai << 429 << openai_limit << QByteArray() << 1 << Ending::Done << 2 << 1400;
        QTest::newRow("429, milliseconds of the message, at least a second")
            << openai << 429 << openai_ms << QByteArray() << 1 << Ending::Done << 2 << 900;
        QTest::newRow("429, retry-after of none, at least a second")
            << openai << 429 << openai_limit << QByteArray("0") << 1 << Ending::Done << 2 << 900;
        QTest::newRow("429 three times") << anthropic << 429 << anthropic_limit << QByteArray("1") << 3 << Ending::Done
                                         << 4 << 900;
        QTest::newRow("429 four times") << anthropic << 429 << anthropic_limit << QByteArray("1") << 4 << Ending::Failed
                                        << 4 << 900;
        QTest::newRow("529 overloaded") << anthropic << 529 << overloaded << QByteArray("1") << 1 << Ending::Done << 2
                                        << 900;
        QTest::newRow("503") << openai << 503 << QByteArray("{\"error\":{\"message\":\"busy\"}}") << QByteArray() << 1
                             << Ending::Done << 2 << 900;
        QTest::newRow("insufficient quota")
            << openai << 429 << quota << QByteArray("1") << 1 << Ending::Failed << 1 << -1;
        QTest::newRow("Anthropic billing")
            << anthropic << 429 << billing << QByteArray("1") << 1 << Ending::Failed << 1 << -1;
        QTest::newRow("Anthropic spend limit")
            << anthropic << 429 << spend << QByteArray("1") << 1 << Ending::Failed << 1 << -1;
        QTest::newRow("500 is not waited out") << openai << 500 << QByteArray("{\"error\":{\"message\":\"boom\"}}")
                                               << QByteArray("1") << 1 << Ending::Failed << 1 << -1;
    }

    void rate_limits_are_waited_out() {
        QFETCH(QString, provider);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retry_after);
        QFETCH(int, answers);
        QFETCH(Ending, ending);
        QFETCH(int, asked);
        QFETCH(int, least_ms);
        constexpr int PARTS = 8;
        auto arrivals = std::make_shared<Arrivals>();
        auto active = std::make_shared<std::atomic<int>>(0);
        LocalServer server([=](const Request& request) {
            const int p = paragraph_of(request);
            const int nth = arrivals->note(request);
            // Counted in the script, which ends before the reply goes: a request that comes while another is counted
            // was sent while that one was under way.
            const int now_active = ++*active;
            {
                const std::lock_guard lock(arrivals->mutex);
                if (arrivals->limited) {
                    arrivals->in_flight_after_limit.push_back(std::size_t(now_active));
                }
            }
            Reply reply;
            if (p == 3 && nth <= answers) {
                std::vector<stovrin::test::Header> headers;
                if (!retry_after.isEmpty()) {
                    headers.push_back({"retry-after", retry_after.toStdString()});
                }
                reply = failure(status, body.toStdString(), headers);
                // After the parts before it are in, so that a failure here is one among parts that came back.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const std::lock_guard lock(arrivals->mutex);
                arrivals->limited = true;
            } else {
                reply = success(request, refined(p));
                std::this_thread::sleep_for(std::chrono::milliseconds(p == 4 ? 600 : 100));
            }
            --*active;
            return reply;
        });
        Refinement refinement(send_refinement);
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for(provider.toStdString(), server, chapter(PARTS)));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, ending);
        QCOMPARE(arrivals->count(3), asked);
        if (least_ms >= 0) {
            QVERIFY2(arrivals->gap(3).count() >= least_ms, qPrintable(QString::number(arrivals->gap(3).count())));
        }
        QCOMPARE(result.text(), expected_text(PARTS, ending == Ending::Done ? std::set<int>{} : std::set<int>{3}));
        if (ending == Ending::Done) {
            // After a rate limit answer, the rest went one at a time.
            const std::lock_guard lock(arrivals->mutex);
            QVERIFY(!arrivals->in_flight_after_limit.empty());
            for (const std::size_t held : arrivals->in_flight_after_limit) {
                QCOMPARE(int(held), 1);
            }
        }
    }

    // A text that fits one request still makes exactly one, and a rate limit answer fails it as before.
    void one_request_is_not_retried() {
        LocalServer server([](const Request&) {
            return failure(429,
                           "{\"error\":{\"message\":\"Rate limit reached. Please try again in 1s.\","
                           "\"code\":\"rate_limit_exceeded\"}}",
                           {{"retry-after", "1"}});
        });
        Refinement refinement(send_refinement);
        QSignalSpy finished(&refinement, &Refinement::finished);
        refinement.start(request_for("OpenAI (GPT)", server, "A short text."));
        const Result result = ending_of(finished);
        QCOMPARE(result.ending, Ending::Failed);
        QVERIFY(!result.shows_text());
        QCOMPARE(failure_message(result), QStringLiteral("HTTP 429: Rate limit reached. Please try again in 1s."));
        QTest::qWait(1500);
        QCOMPARE(int(server.requests().size()), 1);
    }
};

QTEST_GUILESS_MAIN(TestPartsAtOnce)
#include "test_parts_at_once.moc"
