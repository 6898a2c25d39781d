// How long a request turned down for the service's rate limit waits, read from the answer as each service gives it.
#include "providers/errors.h"
#include "providers/rate_limits.h"

#include <QTest>

using stovrin::providers::rate_limit_wait;
using stovrin::providers::ServiceError;

// Feeds a ServiceError, built as if a service had answered, to rate_limit_wait and compares the
// result. A row holds the status, body, retry_after and attempt that decide the wait, so another
// form of answer needs only another row.
class TestRateLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wait_of_an_answer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retry_after");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("wait_ms"); // -1 for no wait: the answer fails
        // Puts a duration into OpenAI's message. The full stop that ends the sentence follows it
        // directly, so "1.5s" reads "in 1.5s. Visit": the first point belongs to the number, the
        // second does not.
        const auto openai = [](const char* in) {
            return QByteArray(
                       "{\"error\":{\"message\":\"Rate limit reached for m on tokens per min (TPM): Limit 30000, "
                       "Used 29000, Requested 2000. Please try again in ") +
                   in +
                   ". Visit https://platform.openai.com/account/rate-limits to learn more.\",\"type\":\"tokens\","
                   "\"code\":\"rate_limit_exceeded\"}}";
        };
        QTest::newRow("retry-after") << 429 << QByteArray("{}") << QByteArray("20") << 1 << 20000;
        // The two sources disagree, 2 s against 5 s, so the expected 2000 has to come from
        // retry_after.
        QTest::newRow("retry-after over the message") << 429 << openai("5s") << QByteArray("2") << 1 << 2000;
        QTest::newRow("message, seconds") << 429 << openai("20s") << QByteArray() << 1 << 20000;
        QTest::newRow("message, a fraction") << 429 << openai("1.5s") << QByteArray() << 1 << 1500;
        QTest::newRow("message, milliseconds, at least a second")
            << 429 << openai("120ms") << QByteArray() << 1 << 1000;
        QTest::newRow("message, minutes and seconds, at most a minute")
            << 429 << openai("1m30s") << QByteArray() << 1 << 60000;
        QTest::newRow("retry-after of an hour, at most a minute")
            << 429 << QByteArray() << QByteArray("3600") << 1 << 60000;
        QTest::newRow("retry-after of nothing, at least a second")
            << 529 << QByteArray() << QByteArray("0") << 1 << 1000;
        // With no number in retry_after and an empty body, the attempt decides: 1000 ms doubled
        // once for attempt 2.
        QTest::newRow("an HTTP date is not read")
            << 503 << QByteArray() << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << 2 << 2000;
        // The body names no time either, so attempt 3 gives 1000 * 2 * 2 = 4000 ms.
        QTest::newRow("none given, doubled each time")
            << 529
            << QByteArray("{\"type\":\"error\",\"error\":{\"type\":\"overloaded_"
                          "error\",\"message\":\"Overloaded\"}}")
            << QByteArray() << 3 << 4000;
        // From this row on, retry_after holds a usable number, so the -1 has to come from the body
        // or the status and not from a missing wait.
        QTest::newRow("OpenAI quota") << 429
                                      << QByteArray("{\"error\":{\"message\":\"You exceeded your current quota\","
                                                    "\"type\":\"insufficient_quota\",\"code\":\"insufficient_quota\"}}")
                                      << QByteArray("1") << 1 << -1;
        QTest::newRow("Anthropic billing")
            << 429 << QByteArray("{\"type\":\"error\",\"error\":{\"type\":\"billing_error\",\"message\":\"low\"}}")
            << QByteArray("1") << 1 << -1;
        // The error type is the one an ordinary rate limit has, so the type alone cannot tell the
        // two apart; the nested error_code can.
        QTest::newRow("Anthropic spend limit")
            << 429
            << QByteArray("{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":\"spend\","
                          "\"details\":{\"error_code\":\"enforced_spend_limit_reached\"}}}")
            << QByteArray("60") << 1 << -1;
        QTest::newRow("500") << 500 << QByteArray("{}") << QByteArray("1") << 1 << -1;
        QTest::newRow("401") << 401 << QByteArray("{}") << QByteArray("1") << 1 << -1;
    }

    void wait_of_an_answer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retry_after);
        QFETCH(int, attempt);
        QFETCH(int, wait_ms);
        ServiceError error("HTTP", status, body.toStdString());
        error.retry_after = retry_after.toStdString();
        const auto wait = rate_limit_wait(error, attempt);
        // For a row with -1 this is the whole check: a wait that turns up there fails here, where
        // the if below would let it pass.
        QCOMPARE(wait.has_value(), wait_ms >= 0);
        if (wait) {
            QCOMPARE(int(wait->count()), wait_ms);
        }
    }
};

QTEST_GUILESS_MAIN(TestRateLimits)
#include "test_rate_limits.moc"
