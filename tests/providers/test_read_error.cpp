/*
 * Checks the text that _read_error makes of a failed HTTP answer: the code, then words found in
 * the body or, failing those, the reason phrase. message_data lists bodies with the exact bytes
 * expected, and message runs once for each row, turning the readable column into an optional body.
 * The rows go from parsed JSON shapes through plain text and its cut to ill-formed UTF-8, deep
 * nesting, control characters and bodies that could not be read.
 */
#include "providers/chat_clients.h"
#include "providers/json_text.h"

#include <QTest>

#include <optional>
#include <string>

using stovrin::providers::_read_error;

class TestReadError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void message_data();
    void message();
};

namespace {

// Counts pieces, not bytes: 600 times a two-byte character gives 1200 bytes. The piece ends at its
// first NUL, so it cannot hold one.
QByteArray repeat(const char* piece, int times) {
    return QByteArray(piece).repeated(times);
}

} // namespace

void TestReadError::message_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // Fixes readable to true; the rows for an unreadable body call QTest::newRow themselves.
    const auto row = [](const char* tag, int code, const QByteArray& reason, const QByteArray& body,
                        const QByteArray& expected) {
        QTest::newRow(tag) << code << reason << true << body << expected;
    };

    // The shapes of a parsed body.
    row("error object with message", 401, "Unauthorized",
        R"({"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}})",
        "HTTP 401: Incorrect API key provided");
    row("message not a string", 400, "Bad Request", R"({"error": {"message": 42}})", "HTTP 400: 42");
    // Without a message the whole body is shown, outer object included, not just the value of
    // "error".
    row("error object without message", 400, "Bad Request", R"({"error": {"code": "x"}})",
        R"(HTTP 400: {"error": {"code": "x"}})");
    row("error string", 429, "Too Many Requests", R"({"error": "rate limited"})", "HTTP 429: rate limited");
    // An array is searched for an element equal to "message"; finding one leads to the reason
    // phrase, while the array in the next row, without one, has its body shown.
    row("error array holding \"message\"", 400, "Bad Request", R"({"error": ["a", "message"]})",
        "HTTP 400: Bad Request");
    row("other error array", 400, "Bad Request", R"({"error": ["a", 1]})", R"(HTTP 400: {"error": ["a", 1]})");
    row("error null", 500, "Internal Server Error", R"({"error": null})", "HTTP 500: Internal Server Error");
    row("error number", 500, "Internal Server Error", R"({"error": 3})", "HTTP 500: Internal Server Error");
    row("error boolean", 500, "Internal Server Error", R"({"error": false})", "HTTP 500: Internal Server Error");
    row("object without error", 404, "Not Found", R"({"detail": "no such model"})",
        R"(HTTP 404: {"detail": "no such model"})");
    row("array holding \"error\"", 400, "Bad Request", R"([1, "error"])", "HTTP 400: Bad Request");
    // Neither element equals "error": "errors" is a longer word, and the key inside the nested
    // object does not count. So the body is shown, unlike in the row above.
    row("other array", 400, "Bad Request", R"(["errors", {"error": "x"}])", R"(HTTP 400: ["errors", {"error": "x"}])");
    // In a string a part is enough: "upstream error" contains the word and gives the reason
    // phrase, "upstream down" does not and is shown with its quotes.
    row("string containing error", 502, "Bad Gateway", R"("upstream error")", "HTTP 502: Bad Gateway");
    row("other string", 502, "Bad Gateway", R"("upstream down")", R"(HTTP 502: "upstream down")");
    row("number", 503, "Service Unavailable", "17", "HTTP 503: Service Unavailable");
    row("boolean", 503, "Service Unavailable", "true", "HTTP 503: Service Unavailable");
    row("null", 503, "Service Unavailable", "null", "HTTP 503: Service Unavailable");

    // The error words of the Node frameworks' servers: a string "error" (the status's name) with a string "message"
    // beside it that says what went wrong.
    row("error string and message", 404, "Not Found",
        R"({"error": "Not Found", "message": "Route POST:/v1/v1/messages not found", "statusCode": 404})",
        "HTTP 404: Not Found \xe2\x80\x94 Route POST:/v1/v1/messages not found");
    row("message first", 404, "Not Found",
        R"({"statusCode": 404, "message": "Cannot POST /v1/v1/chat/completions", "error": "Not Found"})",
        "HTTP 404: Not Found \xe2\x80\x94 Cannot POST /v1/v1/chat/completions");
    row("message the same words", 404, "Not Found",
        R"({"statusCode": 404, "error": "Not Found", "message": "Not Found"})", "HTTP 404: Not Found");
    row("message empty", 400, "Bad Request", R"({"error": "Bad Request", "message": ""})", "HTTP 400: Bad Request");
    row("message white space", 400, "Bad Request", R"({"error": "Bad Request", "message": " \n"})",
        "HTTP 400: Bad Request");
    // A message that is not a string is left out, and the error string stands alone.
    row("message array", 400, "Bad Request",
        R"({"statusCode": 400, "message": ["model must be a string"], "error": "Bad Request"})",
        "HTTP 400: Bad Request");
    row("message number", 429, "Too Many Requests", R"({"error": "rate limited", "message": 3})",
        "HTTP 429: rate limited");
    row("message beside an error object", 401, "Unauthorized",
        R"({"error": {"message": "Incorrect API key provided"}, "message": "other words"})",
        "HTTP 401: Incorrect API key provided");
    // The message counts only beside an "error" string; alone it gets no special treatment and the
    // body is shown whole.
    row("message without error", 404, "Not Found", R"({"message": "Route GET:/x not found"})",
        R"(HTTP 404: {"message": "Route GET:/x not found"})");
    row("control characters in the message", 404, "Not Found",
        R"({"error": "Not Found", "message": "Route\u0000 gone"})",
        "HTTP 404: Not Found \xe2\x80\x94 Route\xef\xbf\xbd gone");

    // Bodies that are not JSON: at most 500 code points of them.
    row("plain text", 500, "Internal Server Error", "Upstream timed out\n", "HTTP 500: Upstream timed out\n");
    // An empty body that was read is still a body: the text after the code is empty, and the
    // reason phrase does not step in as it does for an unreadable one.
    row("empty body", 500, "Internal Server Error", "", "HTTP 500: ");
    row("ASCII cut at 500", 500, "Internal Server Error", repeat("a", 600), "HTTP 500: " + repeat("a", 500));
    row("exactly 500 kept", 500, "Internal Server Error", repeat("a", 500), "HTTP 500: " + repeat("a", 500));
    row("two-byte text cut at 500 characters", 500, "Internal Server Error", repeat("\xc3\xa9", 600),
        "HTTP 500: " + repeat("\xc3\xa9", 500));
    // One piece is three code points in eight bytes. 500 = 166 * 3 + 2, so 166 whole pieces stay
    // and then two characters of the next, with none split in the middle.
    row("cut between mixed widths", 500, "Internal Server Error", repeat("a\xe2\x80\x94\xf0\x9f\x98\x80", 200),
        "HTTP 500: " + repeat("a\xe2\x80\x94\xf0\x9f\x98\x80", 166) + "a\xe2\x80\x94");
    // The opening up to the value's quote takes 12 characters, which leaves 488 of the 500 for the
    // x's.
    row("object without error cut too", 400, "Bad Request", "{\"detail\": \"" + repeat("x", 600) + "\"}",
        "HTTP 400: {\"detail\": \"" + repeat("x", 488));
    row("error object without message not cut", 400, "Bad Request",
        "{\"error\": {\"d\": \"" + repeat("x", 600) + "\"}}",
        "HTTP 400: {\"error\": {\"d\": \"" + repeat("x", 600) + "\"}}");

    // Invalid UTF-8 becomes U+FFFD, each ill-formed sequence once; the rest still reads.
    row("invalid UTF-8 in plain text", 500, "Internal Server Error", "bad \xff\xfe byte \xe2\x82",
        "HTTP 500: bad \xef\xbf\xbd\xef\xbf\xbd byte \xef\xbf\xbd");
    // The byte E9 would start a three-byte sequence, but a quote follows. Only E9 is replaced; the
    // quote must survive to close the string, or the body would no longer parse.
    row("invalid UTF-8 inside a JSON message", 400, "Bad Request", "{\"error\": {\"message\": \"caf\xe9\"}}",
        "HTTP 400: caf\xef\xbf\xbd");
    // The limit applies to the replaced text: 600 bad bytes become 600 replacements, of which 500
    // stay, 1500 bytes in all.
    row("replacements count as characters", 500, "Internal Server Error", repeat("\xff", 600),
        "HTTP 500: " + repeat("\xef\xbf\xbd", 500));

    // A body nested past the depth limit is read as text: its "message" would be written out level by level,
    // deep enough to overflow the stack. Up to the limit the message is the value as usual.
    const QByteArray lead = R"({"error": {"message": )";
    // The lead is 22 characters long and counts towards the 500, so 478 brackets follow it.
    row("nested past the depth limit", 500, "Internal Server Error",
        lead + repeat("[", 1000000) + repeat("]", 1000000) + "}}",
        "HTTP 500: " + lead + repeat("[", 500 - static_cast<int>(lead.size())));
    // The two objects around the message take two levels, so this many arrays inside them reach
    // the limit exactly.
    const int inner = static_cast<int>(stovrin::providers::json_text::MAX_DEPTH) - 2;
    row("nested up to the depth limit", 400, "Bad Request", lead + repeat("[", inner) + repeat("]", inner) + "}}",
        "HTTP 400: " + repeat("[", inner) + repeat("]", inner));

    // C0 control characters but tab, line feed and carriage return become U+FFFD wherever the message takes them
    // from, so that it is never cut short at a U+0000.
    row("U+0000 inside a JSON message", 400, "Bad Request", R"({"error": {"message": "visible\u0000hidden"}})",
        "HTTP 400: visible\xef\xbf\xbdhidden");
    // Only the escape character itself is replaced; the "[0m" after it is ordinary text and stays.
    row("control characters in an error string", 429, "Too Many Requests", R"({"error": "slow\u001b[0m down"})",
        "HTTP 429: slow\xef\xbf\xbd[0m down");
    // The length is given because the body holds a NUL, at which a QByteArray made from the bare
    // literal would end. The literals are split where a hex escape would otherwise take the
    // following b or c as another digit.
    row("control characters in plain text", 500, "Internal Server Error",
        QByteArray("a\0b\x1b"
                   "c\td\ne\rf",
                   11),
        "HTTP 500: a\xef\xbf\xbd"
        "b\xef\xbf\xbd"
        "c\td\ne\rf");
    // The body null sends the message to the reason phrase, which has its control characters
    // replaced too.
    row("control character in the reason", 503, "Busy\x01", "null", "HTTP 503: Busy\xef\xbf\xbd");

    // A body that could not be read: code and reason phrase only.
    QTest::newRow("unreadable") << 503 << QByteArray("Service Unavailable") << false << QByteArray()
                                << QByteArray("HTTP 503: Service Unavailable");
    // The colon and space stay even when nothing follows them.
    QTest::newRow("unreadable, empty reason")
        << 418 << QByteArray() << false << QByteArray() << QByteArray("HTTP 418: ");
    row("empty reason in a short form", 500, "", "null", "HTTP 500: ");
    // The number 42 holds no words, so the reason phrase is used, its UTF-8 unchanged.
    row("reason with non-ASCII", 500,
        "Erreur interne \xe2\x80\x94 r\xc3\xa9"
        "essayez",
        "42",
        "HTTP 500: Erreur interne \xe2\x80\x94 r\xc3\xa9"
        "essayez");
}

void TestReadError::message() {
    QFETCH(int, code);
    QFETCH(QByteArray, reason);
    QFETCH(bool, readable);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    // nullopt stands for a body that could not be read, which differs from an empty string: the
    // first gives the reason phrase, the second gives nothing after the code.
    const std::optional<std::string> read = readable ? std::optional<std::string>(body.toStdString()) : std::nullopt;
    // Compared as byte arrays, length included, so a message cut short at a NUL would fail.
    QCOMPARE(QByteArray::fromStdString(_read_error(code, reason.toStdString(), read)), expected);
}

QTEST_APPLESS_MAIN(TestReadError)
#include "test_read_error.moc"
