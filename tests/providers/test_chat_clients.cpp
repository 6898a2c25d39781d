/*
 * Drives the chat clients over real sockets and checks both what they put on the wire and what
 * they hand back or throw. The test functions are mostly table-driven: a data function fills rows
 * with a client, a scripted Reply or a base URL, and the function of the same name starts a
 * LocalServer that gives that reply, sends one request through call(), and compares the result
 * with the server's own record. Failures are judged by error kind, by message, and by how many
 * requests or connections reached the server, since several of them must happen before anything is
 * sent. UsingCurl swaps the library that the clients load, which is state of the whole process, so
 * it is put back when its scope ends. A few functions use no table, and the URL tests call
 * _endpoint_url without a server.
 */
#include "providers/chat_clients.h"
#include "providers/curl_library.h"
#include "providers/errors.h"
#include "providers/model_directory.h"
#include "support/local_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace stovrin::providers;
using nlohmann::json;
using stovrin::test::LocalServer;
using stovrin::test::Reply;

// Lets a Reply be a column of the data tables, as failures_data and endless_replies_data need. The
// macro specialises a Qt template, so it has to stand at global scope, before the anonymous
// namespace and before its first use.
Q_DECLARE_METATYPE(Reply)

namespace {

// The tables carry these as plain int. OLLAMA must stay the last value:
// control_characters_in_replies_data takes OLLAMA + 1 for its model list, and the test there
// treats every number up to OLLAMA as a client.
enum Client { ANTHROPIC, OPENAI, OLLAMA };
// DEFAULT_ROOT sends to the client's own root, no base URL given: for Ollama, 127.0.0.1:11434.
enum Target { SERVER, REFUSED, UNRESOLVABLE, TLS_TO_PLAIN, SILENT_TLS, SILENT_PLAIN, DEFAULT_ROOT };
// The libcurl that the clients load: the real one, or a stand-in that cannot serve (fake_curl.cpp).
enum Library { LIBCURL, ABSENT_LIBRARY, INCOMPLETE_LIBRARY, FAILING_INIT_LIBRARY, NO_HANDLE_LIBRARY };

// request_line_and_headers_data spells this key out again inside the header lines it expects, so
// the two change together.
const std::string KEY = "sk-test-0123456789";
// The expected bodies in request_bodies_data hold this name literally.
const std::string MODEL = "test-model";
// A tab, a line break, U+007F, two- and three-byte characters, one above U+FFFF and the characters with
// escapes of their own.
const std::string SYSTEM = "Be terse \u2014 keep \u201cquotes\u201d.";
// request_bodies_data holds the same text in its escaped form, byte for byte, so an edit here
// needs one there. The tab after \x7f also ends that escape: a hex digit in its place would be
// read as part of the character's number.
const std::string TEXT = "Caf\u00e9 \u2014 \U0001F600\x7f\tnext\nline \"q\" \\ a/b";
// One second of idle time and no total limit, so that rows in which the server falls silent end
// quickly. Tests that need a total limit build their own ClientLimits.
constexpr ClientLimits SHORT{std::chrono::milliseconds(1000)};

// Sends one request with the shared model and system prompt and returns the reply's text alone; a
// failure comes out as the client's exception. Any number that is not ANTHROPIC or OPENAI goes to
// Ollama, which takes no key, so `key` is dropped there.
std::string call(int client, const std::optional<std::string>& base_url, const std::string& text = TEXT,
                 const std::string& key = KEY, ClientLimits limits = SHORT) {
    switch (client) {
    case ANTHROPIC:
        return request_anthropic(key, MODEL, SYSTEM, text, base_url, limits).text;
    case OPENAI:
        return request_openai(key, MODEL, SYSTEM, text, base_url, limits).text;
    default:
        return request_ollama(MODEL, SYSTEM, text, base_url, limits).text;
    }
}

// A success reply in the client's own format, the text written as raw UTF-8.
Reply success(int client, const std::string& text) {
    // The JSON library reads a braced list made up of name and value pairs as an object and any
    // other list as an array. The extra pair of braces around the inner object is what makes
    // "content" and "choices" arrays of one element. dump() throws on ill-formed UTF-8, which is
    // why the row with a broken byte writes its body by hand.
    json body;
    switch (client) {
    case ANTHROPIC:
        body = {{"id", "msg_1"}, {"content", {{{"type", "text"}, {"text", text}}}}};
        break;
    case OPENAI:
        body = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}};
        break;
    default:
        body = {{"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}};
        break;
    }
    return Reply::json(body.dump());
}

// Works on its own copy of the reply, so one reply can serve as the base of several rows, as
// endless_body does below.
Reply with(Reply reply, const std::function<void(Reply&)>& change) {
    change(reply);
    return reply;
}

// The process's peak resident set size so far, as the kernel reports it.
QString peak_resident_size() {
    // This file exists on Linux; where it cannot be opened the figure is reported as unknown. It
    // goes into a log line and decides no test.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // Skips the six characters of "VmHWM:" and the padding, which leaves the number with
            // its unit.
            return QString::fromLatin1(line.mid(6).trimmed());
        }
    }
    return QStringLiteral("unknown");
}

// Whether something on 127.0.0.1 accepts a connection on `port`.
bool accepts_connections(int port) {
    // A socket that could not be made counts as not accepting. Any listener gives true, not just
    // an Ollama server: nothing is sent to find out which program it is.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return accepted;
}

// The message column of failures_data is a regular expression, so literal text that holds dots,
// brackets or question marks has to pass through here first.
QString exact(const QString& text) {
    return QRegularExpression::escape(text);
}

const std::string CONTROL_CHARACTER_IN_KEY =
    "The API key contains a control character (such as a line break) and cannot be sent.";

// Points the clients at another libcurl for as long as it lives, then back at the real one.
class UsingCurl final {
public:
    // With LIBCURL nothing is switched, neither here nor in the destructor, so the ordinary rows
    // of failures() leave the loaded library alone.
    explicit UsingCurl(int library) : _other(library != LIBCURL) {
        if (_other) {
            _use_curl_file(file(library));
        }
    }
    ~UsingCurl() {
        if (_other) {
            _use_curl_file(CURL_SONAME);
        }
    }
    UsingCurl(const UsingCurl&) = delete;
    UsingCurl& operator=(const UsingCurl&) = delete;

    // Static, so that failures_data can put the same path into the message it expects without
    // switching anything.
    static std::string file(int library) {
        const std::string dir = STOVRIN_FAKE_CURL_DIR;
        switch (library) {
        case ABSENT_LIBRARY:
            return "libstovrin-absent.so.4";
        case INCOMPLETE_LIBRARY:
            return dir + "/libstovrin_fake_curl_incomplete.so";
        case FAILING_INIT_LIBRARY:
            return dir + "/libstovrin_fake_curl_failing_init.so";
        case NO_HANDLE_LIBRARY:
            return dir + "/libstovrin_fake_curl_no_handle.so";
        default:
            return CURL_SONAME;
        }
    }

private:
    bool _other;
};

} // namespace

// Qt Test finds the private slots by name and runs them in the order of their declaration. A
// function with a partner whose name ends in _data runs once for each row that the partner adds,
// so the columns named by QFETCH must match those added there in both name and type.
class TestChatClients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot of this name once, before the first test function.
    void initTestCase() { global_init(); }
    void request_bodies_data();
    void request_bodies();
    void request_line_and_headers_data();
    void request_line_and_headers();
    void endpoint_urls_data();
    void endpoint_urls();
    void documented_v1_base_urls_data();
    void documented_v1_base_urls();
    void failures_data();
    void failures();
    void load_tried_again();
    void control_characters_in_replies_data();
    void control_characters_in_replies();
    void unsendable_base_urls_data();
    void unsendable_base_urls();
    void scheme_in_any_letter_case_data();
    void scheme_in_any_letter_case();
    void characters_in_key_data();
    void characters_in_key();
    void endless_replies_data();
    void endless_replies();
    void bodies_at_the_limit_data();
    void bodies_at_the_limit();
    void many_headers_below_the_limit();
    void idle_limit_is_per_wait();
    void total_limit_bounds_the_whole_exchange();
    void concurrent_calls();
};

void TestChatClients::request_bodies_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("anthropic") << int(ANTHROPIC)
                               << QByteArray(R"({"model": "test-model", "max_tokens": 4096, )"
                                             R"("system": "Be terse \u2014 keep \u201cquotes\u201d.", )"
                                             R"("messages": [{"role": "user", "content": )"
                                             R"("Caf\u00e9 \u2014 \ud83d\ude00\u007f\tnext\nline \"q\" \\ a/b"}]})");
    // The system prompt goes first in "messages" and the user's text second; concurrent_calls
    // relies on that order when it reads element 1.
    QTest::newRow("openai") << int(OPENAI)
                            << QByteArray(
                                   R"({"model": "test-model", "max_tokens": 4096, "messages": [)"
                                   R"({"role": "system", "content": "Be terse \u2014 keep \u201cquotes\u201d."}, )"
                                   R"({"role": "user", "content": )"
                                   R"("Caf\u00e9 \u2014 \ud83d\ude00\u007f\tnext\nline \"q\" \\ a/b"}]})");
    // Streaming is turned off explicitly, so that the reply comes as one JSON object, and no
    // "max_tokens" is sent.
    QTest::newRow("ollama") << int(OLLAMA)
                            << QByteArray(
                                   R"({"model": "test-model", "stream": false, "messages": [)"
                                   R"({"role": "system", "content": "Be terse \u2014 keep \u201cquotes\u201d."}, )"
                                   R"({"role": "user", "content": )"
                                   R"("Caf\u00e9 \u2014 \ud83d\ude00\u007f\tnext\nline \"q\" \\ a/b"}]})");
}

// The exact bytes on the wire, and the reply text handed back unchanged (white space and all).
void TestChatClients::request_bodies() {
    // The reply text starts with spaces and ends with line breaks, so trimming anywhere on the way
    // back would show in the first comparison. The server's record is read after the call has
    // returned.
    QFETCH(int, client);
    QFETCH(QByteArray, expected);
    const std::string reply_text = "  R\u00e9ponse \u2014 \U0001F600\n\n";
    LocalServer server([&](const auto&) { return success(client, reply_text); });

    QCOMPARE(QString::fromStdString(call(client, server.base_url())), QString::fromStdString(reply_text));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(QByteArray::fromStdString(requests[0].body), expected);
    // The escaped body is pure ASCII, so its length in characters and in bytes is the same number.
    QCOMPARE(requests[0].header("Content-Length"), std::optional<std::string>(std::to_string(expected.size())));
}

// `base_suffix` is appended to the local server's address, and `path` is what must arrive. The
// header lists are in the order of sending, since they are compared as lists.
void TestChatClients::request_line_and_headers_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QString>("base_suffix");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("headers"); // exactly as the program writes them

    const QString json_type = QStringLiteral("Content-Type: application/json");
    QTest::newRow("anthropic, several trailing slashes")
        << int(ANTHROPIC) << QStringLiteral("///") << QStringLiteral("/v1/messages")
        << QStringList{json_type, QStringLiteral("x-api-key: sk-test-0123456789"),
                       QStringLiteral("anthropic-version: 2023-06-01")};
    // The base brings the /v1 that the API path starts with, so it must appear once in the request
    // and not as /v1/v1.
    QTest::newRow("openai, base already ending in /v1")
        << int(OPENAI) << QStringLiteral("/v1") << QStringLiteral("/v1/chat/completions")
        << QStringList{json_type, QStringLiteral("Authorization: Bearer sk-test-0123456789")};
    QTest::newRow("openai, a gateway's path before /v1, trailing slash")
        << int(OPENAI) << QStringLiteral("/api/openai/v1/") << QStringLiteral("/api/openai/v1/chat/completions")
        << QStringList{json_type, QStringLiteral("Authorization: Bearer sk-test-0123456789")};
    QTest::newRow("anthropic, base ending in /v1")
        << int(ANTHROPIC) << QStringLiteral("/v1") << QStringLiteral("/v1/messages")
        << QStringList{json_type, QStringLiteral("x-api-key: sk-test-0123456789"),
                       QStringLiteral("anthropic-version: 2023-06-01")};
    // This base has no /v1 at its end, so the API path is appended whole.
    QTest::newRow("openai, base with a path of its own")
        << int(OPENAI) << QStringLiteral("/proxy/openai/") << QStringLiteral("/proxy/openai/v1/chat/completions")
        << QStringList{json_type, QStringLiteral("Authorization: Bearer sk-test-0123456789")};
    // An exact list with the content type alone: a key header of any kind would make the
    // comparison fail.
    QTest::newRow("ollama, no key header")
        << int(OLLAMA) << QStringLiteral("//") << QStringLiteral("/api/chat") << QStringList{json_type};
}

// Besides the transport headers of the HTTP client, exactly the listed ones arrive, with the names as written.
void TestChatClients::request_line_and_headers() {
    QFETCH(int, client);
    QFETCH(QString, base_suffix);
    QFETCH(QString, path);
    QFETCH(QStringList, headers);
    LocalServer server([&](const auto&) { return success(client, "ok"); });

    QCOMPARE(call(client, server.base_url() + base_suffix.toStdString()), std::string("ok"));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("POST"));
    QCOMPARE(QString::fromStdString(requests[0].path), path);
    // These are the headers that the HTTP client adds by itself, matched without regard to letter
    // case. Anything else it might add, such as User-Agent or Expect, is not on the list and would
    // fail the comparison.
    const QStringList transport{QStringLiteral("host"), QStringLiteral("accept"), QStringLiteral("content-length")};
    QStringList sent;
    for (const auto& h : requests[0].headers) {
        if (!transport.contains(QString::fromStdString(h.name).toLower())) {
            sent << QString::fromStdString(h.name + ": " + h.value);
        }
    }
    QCOMPARE(sent, headers);
}

// Needs no server: the URL is built and compared as text. An optional without a value stands for
// no base URL given.
void TestChatClients::endpoint_urls_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<std::optional<std::string>>("base_url");
    QTest::addColumn<QString>("url");

    using base = std::optional<std::string>;
    QTest::newRow("anthropic default") << int(ANTHROPIC) << base()
                                       << QStringLiteral("https://api.anthropic.com/v1/messages");
    QTest::newRow("openai default") << int(OPENAI) << base()
                                    << QStringLiteral("https://api.openai.com/v1/chat/completions");
    // An empty string has a value as far as the optional goes, yet must lead to the default root
    // just as no value does.
    QTest::newRow("empty base is none") << int(OPENAI) << base("")
                                        << QStringLiteral("https://api.openai.com/v1/chat/completions");
    QTest::newRow("ollama default") << int(OLLAMA) << base() << QStringLiteral("http://127.0.0.1:11434/api/chat");
    // The three slashes at the end go, while the double slash inside the path stays.
    QTest::newRow("all trailing slashes go") << int(ANTHROPIC) << base("https://gw.example/a//b///")
                                             << QStringLiteral("https://gw.example/a//b/v1/messages");
    // This base is not taken apart: its query does not follow a final /v1, so the API path simply
    // goes on the end, after "?x=1". A base whose path does end in /v1 is treated otherwise, as
    // the rows with a query in documented_v1_base_urls_data show.
    QTest::newRow("nothing else changes")
        << int(OLLAMA) << base("http://box:8080/api?x=1") << QStringLiteral("http://box:8080/api?x=1/api/chat");
}

void TestChatClients::endpoint_urls() {
    QFETCH(int, client);
    QFETCH(std::optional<std::string>, base_url);
    QFETCH(QString, url);
    // The test keeps its own copy of each client's path, so a changed path in the client has to be
    // changed here too.
    const std::string_view root = client == ANTHROPIC ? ANTHROPIC_ROOT : client == OPENAI ? OPENAI_ROOT : OLLAMA_ROOT;
    const std::string_view path = client == ANTHROPIC ? "/v1/messages"
                                  : client == OPENAI  ? "/v1/chat/completions"
                                                      : "/api/chat";
    QCOMPARE(QString::fromStdString(_endpoint_url(root, path, base_url)), url);
}

void TestChatClients::documented_v1_base_urls_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base_url");
    QTest::addColumn<QString>("url");

    // A string_view need not end in a NUL, so the root is converted with its length.
    const auto row = [](const char* tag, std::string_view root, const char* path, const char* base, const char* url) {
        QTest::newRow(tag) << QString::fromUtf8(root.data(), qsizetype(root.size())) << QString::fromUtf8(path)
                           << QString::fromUtf8(base) << QString::fromUtf8(url);
    };
    const char* chat = "/v1/chat/completions";
    // The base URLs as the services' and servers' own docs give them: the API's path goes on without a second /v1.
    row("a router's /v1", OPENAI_ROOT, chat, "https://openrouter.ai/api/v1",
        "https://openrouter.ai/api/v1/chat/completions");
    row("/v1 and a trailing slash", OPENAI_ROOT, chat, "https://api.groq.com/openai/v1/",
        "https://api.groq.com/openai/v1/chat/completions");
    row("/v1 and several trailing slashes", OPENAI_ROOT, chat, "http://localhost:1234/v1///",
        "http://localhost:1234/v1/chat/completions");
    row("host and /v1 alone", OPENAI_ROOT, chat, "http://127.0.0.1:8080/v1",
        "http://127.0.0.1:8080/v1/chat/completions");
    // The rule holds for any API path that starts with /v1, not just the chat ones: the base's /v1
    // and the path's own become one.
    row("the model list", OPENAI_ROOT, "/v1/models", "http://localhost:8000/v1", "http://localhost:8000/v1/models");
    row("anthropic's chat", ANTHROPIC_ROOT, "/v1/messages", "https://gw.example/anthropic/v1",
        "https://gw.example/anthropic/v1/messages");
    row("anthropic's list", ANTHROPIC_ROOT, "/v1/models", "https://gw.example/anthropic/v1/",
        "https://gw.example/anthropic/v1/models");
    // The user name and password before the host stay in the URL as they are.
    row("a user name and password", OPENAI_ROOT, chat, "http://me:pw@box/v1", "http://me:pw@box/v1/chat/completions");
    // A query stays a query, after the path.
    row("a query after /v1", OPENAI_ROOT, chat, "https://gw.example/v1?key=abc",
        "https://gw.example/v1/chat/completions?key=abc");
    row("a query after /v1/", OPENAI_ROOT, chat, "https://gw.example/v1/?key=abc",
        "https://gw.example/v1/chat/completions?key=abc");

    // Every other base URL as it always was.
    row("/v1 in the query only", OPENAI_ROOT, chat, "https://gw.example/x?to=/v1",
        "https://gw.example/x?to=/v1/v1/chat/completions");
    row("a host named v1", OPENAI_ROOT, chat, "https://v1", "https://v1/v1/chat/completions");
    // The last segment has to be v1 as a whole; ending in those letters is not enough.
    row("a segment ending in v1", OPENAI_ROOT, chat, "https://gw.example/apiv1",
        "https://gw.example/apiv1/v1/chat/completions");
    row("/v1beta", OPENAI_ROOT, chat, "https://gw.example/v1beta", "https://gw.example/v1beta/v1/chat/completions");
    row("/v10", OPENAI_ROOT, chat, "https://gw.example/v10/", "https://gw.example/v10/v1/chat/completions");
    row("/v1 not last", OPENAI_ROOT, chat, "https://gw.example/v1/openai",
        "https://gw.example/v1/openai/v1/chat/completions");
    // The comparison minds letter case, so V1 counts as an ordinary segment and the API's /v1
    // follows it.
    row("/V1 in capitals", OPENAI_ROOT, chat, "http://box/V1", "http://box/V1/v1/chat/completions");
    // Without a scheme the base is not read as a URL with a path, so its /v1 is left and the API
    // path added whole. unsendable_base_urls shows that a request to such a base is refused.
    row("no scheme", OPENAI_ROOT, chat, "box/v1", "box/v1/v1/chat/completions");
    // Ollama's path does not begin with /v1, so there is nothing to merge and the base stays
    // whole.
    row("ollama's own path", OLLAMA_ROOT, "/api/chat", "http://127.0.0.1:11434/v1",
        "http://127.0.0.1:11434/v1/api/chat");
}

void TestChatClients::documented_v1_base_urls() {
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, base_url);
    QFETCH(QString, url);
    QCOMPARE(QString::fromStdString(
                 _endpoint_url(root.toStdString(), path.toStdString(), std::optional(base_url.toStdString()))),
             url);
}

// One row is one way to fail. `message` must match the whole text of the exception, and `requests`
// tells failures before delivery (0) from those after it (1), which are also worded differently.
void TestChatClients::failures_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("target");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("text_size"); // 0: the usual text, else a text of that many bytes
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // a pattern for the whole message
    QTest::addColumn<int>("requests");    // how many the local server should have recorded
    QTest::addColumn<int>("library");

    const QString key = QString::fromStdString(KEY);
    // The class [^\n]+ keeps libcurl's reason to a single line. An unexpected hint or piece of
    // advice after it would bring in line breaks and so fail the match.
    const QString connection_failed = QStringLiteral("Connection failed: [^\\n]+");
    const QString hint = QStringLiteral("\\n\\nIs Ollama running\\? Start it with: ollama serve");
    const QString check_url = exact(QStringLiteral("\n\nCheck the Base URL in Settings."));
    // libcurl reports the time it really took, which varies from run to run, so the number is left
    // open.
    const QString timed_out = QStringLiteral("Operation timed out after \\d+ milliseconds with ");
    // Fills in the usual key and the real libcurl. Rows that need another key or another library
    // add themselves without it.
    const auto row = [&](const char* tag, int client, int target, const Reply& reply, const char* kind,
                         const QString& message, int requests, int text_size = 0) {
        QTest::newRow(tag) << client << target << reply << text_size << key << QString::fromLatin1(kind) << message
                           << requests << int(LIBCURL);
    };
    using Stall = Reply::Stall;

    // The request never gets delivered: the user's text, with the hint for Ollama, and where the writer typed a
    // base URL, the advice to check it.
    row("refused", ANTHROPIC, REFUSED, Reply(), "RuntimeError", connection_failed + check_url, 0);
    // Where both apply, the hint for Ollama comes before the advice on the base URL.
    row("refused, ollama", OLLAMA, REFUSED, Reply(), "RuntimeError", connection_failed + hint + check_url, 0);
    // No base URL was typed, so the advice to check it must be absent. failures() skips this row
    // when something already listens on the default port.
    row("refused, ollama at its own root", OLLAMA, DEFAULT_ROOT, Reply(), "RuntimeError", connection_failed + hint, 0);
    row("unresolvable", OPENAI, UNRESOLVABLE, Reply(), "RuntimeError", connection_failed + check_url, 0);
    row("unresolvable, ollama", OLLAMA, UNRESOLVABLE, Reply(), "RuntimeError", connection_failed + hint + check_url, 0);
    // The local server speaks plain HTTP, so the client's TLS greeting is no request to it and the
    // count stays at 0.
    row("TLS handshake with a plain server", ANTHROPIC, TLS_TO_PLAIN, Reply(), "RuntimeError",
        QStringLiteral("Connection failed: [^\\n]*SSL[^\\n]*") + check_url, 0);
    row("TLS handshake never completes", OPENAI, SILENT_TLS, Reply(), "RuntimeError", connection_failed + check_url, 0);
    // 6 << 20 is a text of 6 MiB, more than the socket buffers take in while nobody reads at the
    // other end, so the time-out falls in the sending. With the usual short text the request would
    // count as sent, and the same silence would be a TimeoutError as in the rows below.
    row("time-out while sending", OPENAI, SILENT_PLAIN, Reply(), "RuntimeError",
        QStringLiteral("Connection failed: ") + timed_out + QStringLiteral("0 bytes received") + check_url, 0, 6 << 20);

    // Delivered, then the reply fails: untranslated, also for Ollama.
    row("no answer", OPENAI, SERVER, Reply::never_answer(), "TimeoutError",
        timed_out + QStringLiteral("0 bytes received"), 1);
    row("no answer, ollama", OLLAMA, SERVER, Reply::never_answer(), "TimeoutError",
        timed_out + QStringLiteral("0 bytes received"), 1);
    row("headers, then silence", ANTHROPIC, SERVER,
        with(Reply::json("{\"content\": "),
             [](Reply& r) {
                 // The body has 12 bytes, so announcing 100 leaves the client waiting for the
                 // other 88; the message gives both numbers.
                 r.content_length = 100;
                 r.stall = Stall::AfterBody;
             }),
        "TimeoutError", timed_out + QStringLiteral("12 out of 100 bytes received"), 1);
    // 12 bytes arrive of the 40 announced, then the connection closes: 28 are missing. Here the
    // failure is a broken transfer and not a time-out.
    row("closed mid-body", OPENAI, SERVER, with(Reply::json("{\"choices\": "), [](Reply& r) { r.content_length = 40; }),
        "TransferError", QStringLiteral("transfer closed with 28 bytes remaining to read"), 1);
    row("not HTTP", OLLAMA, SERVER, with(Reply(), [](Reply& r) { r.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n"; }),
        "TransferError", QStringLiteral("[^\\n]+"), 1);
    // A reply that holds no text block says so in words of its own.
    row("empty content array", ANTHROPIC, SERVER, Reply::json(R"({"content": []})"), "RuntimeError",
        QStringLiteral("The reply holds no text\\."), 1);
    // The JSON library's own message is passed on for faults in the reply's shape; the .* at the
    // start leaves room for its prefix.
    row("empty choices array", OPENAI, SERVER, Reply::json(R"({"choices": []})"), "IndexError",
        QStringLiteral(".*array index 0 is out of range"), 1);
    row("missing message", OLLAMA, SERVER, Reply::json(R"({"done": true})"), "KeyError",
        QStringLiteral(".*key 'message' not found"), 1);
    row("null content", OPENAI, SERVER, Reply::json(R"({"choices": [{"message": {"content": null}}]})"), "TypeError",
        QStringLiteral(".*must be string, but is null"), 1);
    // The position counts from 0: the opening quote of the text is byte 22, c, a and f are 23 to
    // 25, and the lone \xe9 is byte 26.
    row("invalid UTF-8", ANTHROPIC, SERVER, Reply::json("{\"content\": [{\"text\": \"caf\xe9\"}]}"),
        "UnicodeDecodeError", QStringLiteral(".*byte 26.*"), 1);
    row("invalid JSON", OLLAMA, SERVER, Reply::json("<html>busy</html>"), "JSONDecodeError",
        QStringLiteral(".*parse error at line 1, column 1.*"), 1);

    // The JSON library quotes the token it stopped in, which can be most of the reply: past 200 characters the
    // quote is cut (at a character boundary, the rest of the message kept) and the position given as a byte.
    const QString unterminated = QStringLiteral("syntax error while parsing value - invalid string: missing closing "
                                                "quote; last read: '\"");
    // The body is one quote and 4,194,304 letters, 4,194,305 bytes in all, and the parser stops at
    // the end of input, one further on. What remains of the quoted token is 200 characters, the
    // opening quote and 199 letters, then the ellipsis.
    row("unterminated string of 4 MiB", OPENAI, SERVER, Reply::json('"' + std::string(4 << 20, 'x')), "JSONDecodeError",
        exact(QStringLiteral("[json.exception.parse_error.101] parse error at byte 4194306: ") + unterminated +
              QString(199, u'x') + QStringLiteral("\u2026'")),
        1);
    // The token is exactly 200 characters with its opening quote, so nothing is cut, and the
    // library's own wording of the position, line and column, stays.
    row("unterminated string of 200 characters, whole", ANTHROPIC, SERVER, Reply::json('"' + std::string(199, 'x')),
        "JSONDecodeError",
        exact(QStringLiteral("[json.exception.parse_error.101] parse error at line 1, column 201: ") + unterminated +
              QString(199, u'x') + QStringLiteral("'")),
        1);
    std::string accents;
    for (int i = 0; i < 300; ++i) {
        accents += "\u00e9";
    }
    // 300 letters of two bytes and the quote make 601 bytes, hence byte 602. The cut counts
    // characters: 199 whole letters stay, where a cut after 200 bytes would split one in the
    // middle.
    row("unterminated string of two-byte characters", OLLAMA, SERVER, Reply::json('"' + accents), "JSONDecodeError",
        exact(QStringLiteral("[json.exception.parse_error.101] parse error at byte 602: ") + unterminated +
              QString(199, u'\u00e9') + QStringLiteral("\u2026'")),
        1);
    // Six characters come before the 300 letters, so the input ends after byte 306 and the error
    // is at 307. The words after the quoted token must survive the cut, since they say what the
    // parser expected.
    row("unterminated member name, what was expected kept", OPENAI, SERVER,
        Reply::json("{\"a\" \"" + std::string(300, 'x')), "JSONDecodeError",
        exact(QStringLiteral("[json.exception.parse_error.101] parse error at byte 307: syntax error while parsing "
                             "object separator - invalid string: missing closing quote; last read: '\"") +
              QString(199, u'x') + QStringLiteral("\u2026'; expected ':'")),
        1);

    // Error statuses come first, whatever happens to their body.
    row("HTTP 401 with an error object", OPENAI, SERVER,
        Reply::json(R"({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error"}})", 401,
                    "Unauthorized"),
        "RuntimeError", QStringLiteral("HTTP 401: Incorrect API key provided\\."), 1);
    // The JSON breaks off, so it gives no message and the reason phrase takes its place. The
    // broken transfer itself is not what gets reported.
    row("HTTP 500, body cut short", ANTHROPIC, SERVER,
        with(Reply::json("{\"error\": ", 500, "Internal Server Error"), [](Reply& r) { r.content_length = 50; }),
        "RuntimeError", QStringLiteral("HTTP 500: Internal Server Error"), 1);
    // With no reason and no body the message ends after the colon and its space. The body that
    // never comes must not turn this into a TimeoutError.
    row("HTTP 404 without reason, body never comes", OLLAMA, SERVER,
        with(Reply(),
             [](Reply& r) {
                 r.status = 404;
                 r.reason = "";
                 r.content_length = 10;
                 r.stall = Stall::AfterHeaders;
             }),
        "RuntimeError", QStringLiteral("HTTP 404: "), 1);
    // The count of 1 shows that /elsewhere was not asked for. The body is no JSON, and its plain
    // text serves as the message.
    row("redirect not followed", OPENAI, SERVER,
        with(Reply(),
             [](Reply& r) {
                 r.status = 307;
                 r.reason = "Temporary Redirect";
                 r.headers = {{"Location", "/elsewhere"}};
                 r.body = "moved";
             }),
        "RuntimeError", QStringLiteral("HTTP 307: moved"), 1);

    // A key that would end its header line is refused before anything is sent, and not repeated.
    QTest::newRow("key with a line break")
        << int(OPENAI) << int(SERVER) << Reply() << 0 << QStringLiteral("sk-1\r\nX-Evil: 1")
        << QStringLiteral("RuntimeError") << exact(QString::fromStdString(CONTROL_CHARACTER_IN_KEY)) << 0
        << int(LIBCURL);

    // Control characters that a reply puts into a message come out as U+FFFD, so that nothing cuts the message
    // short at a U+0000.
    row("HTTP 400 whose message holds U+0000", OPENAI, SERVER,
        Reply::json(R"({"error": {"message": "visible\u0000hidden"}})", 400, "Bad Request"), "RuntimeError",
        exact(QStringLiteral("HTTP 400: visible\uFFFDhidden")), 1);
    // A body of JSON null holds no message, so the reason phrase is used, and it is filtered like
    // any other text from the server. The space after \x07 ends that escape.
    row("reason phrase with a control character", ANTHROPIC, SERVER, Reply::json("null", 503, "Busy\x07 now"),
        "RuntimeError", exact(QStringLiteral("HTTP 503: Busy\uFFFD now")), 1);
    row("refusal that holds U+0000", OPENAI, SERVER,
        Reply::json(R"({"choices": [{"message": {"refusal": "No\u0000 way"}}]})"), "RuntimeError",
        exact(QStringLiteral("The model declined to refine this text.\n\nIt said: No\uFFFD way")), 1);
    // The escape character alone is replaced; the "[31m" that followed it is printable and stays,
    // without its effect on a terminal.
    row("stop reason with an escape character", ANTHROPIC, SERVER,
        Reply::json(R"({"content": [], "stop_reason": "odd\u001b[31m"})"), "RuntimeError",
        exact(QStringLiteral("The reply holds no text (stop reason \"odd\uFFFD[31m\").")), 1);

    // A head that libcurl refuses on its own, before it reaches the client's count, in the words of the limit.
    const QString header_limit =
        exact(QStringLiteral("The reply's headers are larger than 256 KiB; the transfer was stopped."));
    row("header line of 1 MiB", ANTHROPIC, SERVER,
        with(success(ANTHROPIC, "ok"),
             [](Reply& r) {
                 r.headers = {{"X-Filler", std::string(1 << 20, 'x')}};
             }),
        "TransferError", header_limit, 1);
    // 200 KiB is below the 256 KiB that the message names, but it is one line, which libcurl
    // refuses for its length. The status in that line is therefore never known, and the failure is
    // a TransferError and not "HTTP 500".
    row("reason phrase of 200 KiB", OPENAI, SERVER,
        with(Reply(),
             [](Reply& r) {
                 r.raw = "HTTP/1.1 500 " + std::string(200 << 10, 'x') +
                         "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
             }),
        "TransferError", header_limit, 1);

    // A libcurl that cannot be had fails before anything is sent, saying why.
    const auto library_row = [&](const char* tag, int client, int library, const QString& message) {
        QTest::newRow(tag) << client << int(SERVER) << Reply() << 0 << key << QStringLiteral("RuntimeError")
                           << QStringLiteral("Connection failed: ") + message + (client == OLLAMA ? hint : QString())
                           << 0 << library;
    };
    const QString not_loaded = QStringLiteral("libcurl could not be loaded: ");
    library_row("libcurl missing", ANTHROPIC, ABSENT_LIBRARY,
                not_loaded + exact(QStringLiteral("libstovrin-absent.so.4: cannot open shared object file: No such "
                                                  "file or directory")));
    library_row("libcurl missing, ollama", OLLAMA, ABSENT_LIBRARY,
                not_loaded + QStringLiteral("libstovrin-absent\\.so\\.4: [^\\n]+"));
    library_row("libcurl without its functions", OPENAI, INCOMPLETE_LIBRARY,
                not_loaded + exact(QString::fromStdString(UsingCurl::file(INCOMPLETE_LIBRARY))) +
                    QStringLiteral(": undefined symbol: curl_easy_init"));
    library_row("libcurl that cannot be set up", ANTHROPIC, FAILING_INIT_LIBRARY,
                exact(QStringLiteral("libcurl could not be initialised: curl_global_init returned 2 (Failed "
                                     "initialization)")));
    library_row("libcurl that gives no handle", OPENAI, NO_HANDLE_LIBRARY,
                exact(QStringLiteral("libcurl could not be initialised: curl_easy_init failed")));
}

void TestChatClients::failures() {
    QFETCH(int, client);
    QFETCH(int, target);
    QFETCH(Reply, reply);
    QFETCH(int, text_size);
    QFETCH(QString, key);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, requests);
    QFETCH(int, library);

    // Started for every row, also those aimed elsewhere, so that the count at the end can show
    // that nothing reached it.
    LocalServer server([&](const auto&) { return reply; });
    const UsingCurl curl(library);
    std::optional<std::string> base;
    switch (target) {
    case SERVER:
        base = server.base_url();
        break;
    case REFUSED:
        base = LocalServer::refused_url();
        break;
    case UNRESOLVABLE:
        // The top-level domain .invalid is reserved and never resolves, so this row does not
        // depend on the network it runs in.
        base = "http://stovrin-test.invalid";
        break;
    case DEFAULT_ROOT:
        // A server that listens there would receive the request and there would be no refused
        // connection to test.
        if (accepts_connections(11434)) {
            QSKIP("an Ollama server answers on 127.0.0.1:11434");
        }
        // `base` stays without a value, which is what sends the client to its own root.
        break;
    case TLS_TO_PLAIN:
        base = "https://127.0.0.1:" + std::to_string(server.port());
        break;
    case SILENT_TLS:
        base = "https://127.0.0.1:" + std::to_string(LocalServer::silent_port());
        break;
    default:
        base = "http://127.0.0.1:" + std::to_string(LocalServer::silent_port());
        break;
    }

    try {
        const std::string text =
            call(client, base, text_size ? std::string(std::size_t(text_size), 'x') : TEXT, key.toStdString());
        QFAIL(("no failure, reply: " + text).c_str());
    } catch (const std::exception& e) {
        const QString what = QString::fromStdString(e.what());
        QCOMPARE(QString::fromStdString(error_kind_name(e)), kind);
        // anchoredPattern makes the expression cover the whole message. A dot does not match a
        // line break here, so a message may have further lines just where its pattern spells them
        // out.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(message)).match(what).hasMatch(),
                 qPrintable(what));
        // This matters most for the key with a line break, which is itself the cause of the
        // failure and might easily be quoted in the message.
        QVERIFY2(!what.contains(key), qPrintable(what));
    }
    QCOMPARE(server.requests().size(), std::size_t(requests));
}

// A libcurl that could not be loaded is looked for again at the next request.
void TestChatClients::load_tried_again() {
    LocalServer server([](const auto&) { return success(OPENAI, "ok"); });
    {
        const UsingCurl absent(ABSENT_LIBRARY);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                call(OPENAI, server.base_url());
                QFAIL("no failure");
            } catch (const std::exception& e) {
                // What follows this prefix is the dynamic loader's own text, so the start alone is
                // compared.
                QVERIFY2(std::string_view(e.what()).starts_with("Connection failed: libcurl could not be loaded: "),
                         e.what());
            }
        }
    }
    QCOMPARE(call(OPENAI, server.base_url()), std::string("ok"));
    // The one request is the last call's: the two failed attempts sent nothing.
    QCOMPARE(server.requests().size(), std::size_t{1});
}

void TestChatClients::control_characters_in_replies_data() {
    QTest::addColumn<int>("reader"); // a client, or MODEL_LIST: the names of an Anthropic model list
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    // Goes on from the Client values, so that a single int column can name either kind of reader.
    constexpr int MODEL_LIST = OLLAMA + 1;
    // Escaped as JSON has them; tab, line feed and carriage return stay, and so does DEL, which is no C0 control.
    const QByteArray escaped = R"(a\u0000b\u0001c\u001fd\te\nf\rg\u007fh\u0000)";
    const QString shown = QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\te\nf\rg\u007fh\uFFFD");
    QTest::newRow("anthropic") << int(ANTHROPIC) << R"({"content": [{"type": "text", "text": ")" + escaped + R"("}]})"
                               << shown;
    // Each block has a control character at the edge where the two are joined, and both must be
    // replaced: one per character, not one for the run.
    QTest::newRow("anthropic, across two blocks")
        << int(ANTHROPIC)
        << QByteArray(R"({"content": [{"type": "text", "text": "one\u0000"}, {"type": "text", "text": "\u0002two"}]})")
        << QStringLiteral("one\uFFFD\uFFFDtwo");
    QTest::newRow("openai") << int(OPENAI) << R"({"choices": [{"message": {"content": ")" + escaped + R"("}}]})"
                            << shown;
    QTest::newRow("ollama") << int(OLLAMA) << R"({"message": {"content": ")" + escaped + R"("}})" << shown;
    // An id that holds a control character is left out of the list altogether (test_todays_services).
    QTest::newRow("model list") << MODEL_LIST
                                << R"({"data": [{"id": "m", "display_name": ")" + escaped + R"("}], "has_more": false})"
                                << shown;
}

// What a reply brings to the pane, the clipboard and a saved file holds no C0 control character but tab, line feed
// and carriage return: the others come out as U+FFFD, as ill-formed UTF-8 does.
void TestChatClients::control_characters_in_replies() {
    QFETCH(int, reader);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    LocalServer server([&](const auto&) { return Reply::json(body.toStdString()); });
    std::string read;
    // Up to OLLAMA the number is a client and the reply's text is read; above it the same check
    // runs on a display name from the model list.
    if (reader <= OLLAMA) {
        read = call(reader, server.base_url());
    } else {
        const std::vector<ModelInfo> models = list_models(ModelListKind::Anthropic, KEY, server.base_url(), SHORT);
        // Comes before the element is read: a list without entries would otherwise be indexed out
        // of bounds.
        QCOMPARE(models.size(), std::size_t{1});
        read = models[0].display_name;
    }
    QCOMPARE(QString::fromStdString(read), text);
}

void TestChatClients::unsendable_base_urls_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QString>("base_url"); // %1: the local server's port

    QTest::newRow("anthropic, host and port") << int(ANTHROPIC) << QStringLiteral("127.0.0.1:%1");
    QTest::newRow("anthropic, host, port and path") << int(ANTHROPIC) << QStringLiteral("localhost:%1/v1");
    QTest::newRow("openai, host and port") << int(OPENAI) << QStringLiteral("127.0.0.1:%1");
    QTest::newRow("openai, host, port and path") << int(OPENAI) << QStringLiteral("localhost:%1/v1");
    QTest::newRow("ollama, host and port") << int(OLLAMA) << QStringLiteral("127.0.0.1:%1");
    QTest::newRow("ollama, host, port and path") << int(OLLAMA) << QStringLiteral("localhost:%1/v1");
    // What stands before the first colon is a user name, not a scheme. The test compares the whole
    // message, so a password repeated in it would fail the row.
    QTest::newRow("credentials, no scheme") << int(OPENAI) << QStringLiteral("user:s3cret@127.0.0.1:%1");
    QTest::newRow("ftp") << int(OPENAI) << QStringLiteral("ftp://127.0.0.1:%1");
    // libcurl itself can read file URLs, so this has to be refused by the client's own check of
    // the scheme.
    QTest::newRow("file") << int(ANTHROPIC) << QStringLiteral("file:///etc/passwd");
    QTest::newRow("scheme without a host") << int(OPENAI) << QStringLiteral("http://");
    QTest::newRow("scheme without a host, ollama") << int(OLLAMA) << QStringLiteral("https://");
    QTest::newRow("host without a scheme") << int(ANTHROPIC) << QStringLiteral("//127.0.0.1:%1");
    // libcurl reads a host into both, which the user never wrote after "//".
    QTest::newRow("one slash") << int(OPENAI) << QStringLiteral("http:/127.0.0.1:%1");
    QTest::newRow("three slashes") << int(OPENAI) << QStringLiteral("http:///127.0.0.1:%1");
}

// A base URL without http:// or https:// and a host fails before any connection, with what to type instead
// and without the URL itself (it may carry a password).
void TestChatClients::unsendable_base_urls() {
    QFETCH(int, client);
    QFETCH(QString, base_url);
    LocalServer server([&](const auto&) { return success(client, "ok"); });
    // Three rows hold no %1. replace() leaves them as they are, where QString::arg() would print a
    // warning about the absent marker. The copy keeps base_url unchanged.
    const std::string typed =
        QString(base_url).replace(QStringLiteral("%1"), QString::number(server.port())).toStdString();
    const char* const advice = "Connection failed: The base URL must start with http:// or https:// and name a host, "
                               "for example ";
    // Each client names its own default root as the example, and Ollama's message has the usual
    // hint after it. The advice to check the base URL is not added, since this message already
    // says what to type.
    const std::string expected = advice + std::string(client == ANTHROPIC ? "https://api.anthropic.com"
                                                      : client == OPENAI  ? "https://api.openai.com"
                                                                          : "http://127.0.0.1:11434\n\nIs Ollama "
                                                                            "running? Start it with: ollama serve");
    try {
        const std::string text = call(client, typed);
        QFAIL(("no failure, reply: " + text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromStdString(error_kind_name(e)), QStringLiteral("RuntimeError"));
        QCOMPARE(std::string(e.what()), expected);
    }
    server.stop();
    // Connections are counted and not requests, because even a connection that carries no request
    // would break the rule that the URL is judged first.
    QCOMPARE(server.connections(), std::size_t{0});
}

void TestChatClients::scheme_in_any_letter_case_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QString>("scheme");

    QTest::newRow("HTTP") << int(ANTHROPIC) << QStringLiteral("HTTP");
    QTest::newRow("Http") << int(OPENAI) << QStringLiteral("Http");
    QTest::newRow("hTtP, ollama") << int(OLLAMA) << QStringLiteral("hTtP");
}

void TestChatClients::scheme_in_any_letter_case() {
    QFETCH(int, client);
    QFETCH(QString, scheme);
    LocalServer server([&](const auto&) { return success(client, "ok"); });
    // The scheme check must accept any mix of capitals, and the request must then go through as
    // usual, over one connection.
    QCOMPARE(call(client, scheme.toStdString() + "://127.0.0.1:" + std::to_string(server.port())), std::string("ok"));
    server.stop();
    QCOMPARE(server.connections(), std::size_t{1});
    QCOMPARE(server.requests().size(), std::size_t{1});
}

void TestChatClients::characters_in_key_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QByteArray>("key"); // UTF-8
    QTest::addColumn<bool>("sent");

    QTest::newRow("tab") << int(ANTHROPIC) << QByteArray("sk-ab\tcd") << false;
    QTest::newRow("U+001F") << int(OPENAI) << QByteArray("sk-ab\x1f") << false;
    // The length is given because the constructor would otherwise stop at the NUL and leave
    // "sk-ab", a key with nothing wrong in it.
    QTest::newRow("NUL") << int(OPENAI) << QByteArray("sk-ab\0cd", 8) << false;
    QTest::newRow("DEL") << int(ANTHROPIC) << QByteArray("sk-ab\x7f-cd") << false;
    // U+0080 to U+009F are control characters as well, two bytes each in UTF-8: C2 and then 80 to
    // 9F. These rows take the first, one inside the range and the last.
    QTest::newRow("U+0080") << int(OPENAI) << QByteArray("\xc2\x80sk-abcd") << false;
    // The hyphen ends the hex escape; without it the letters c and d would be read as further
    // digits. The same goes for the other keys that continue with "-cd".
    QTest::newRow("U+0085 (next line)") << int(ANTHROPIC) << QByteArray("sk-ab\xc2\x85-cd") << false;
    QTest::newRow("U+009F") << int(OPENAI) << QByteArray("sk-abcd\xc2\x9f") << false;
    // Printable neighbours of those ranges go out as they are.
    QTest::newRow("space and tilde") << int(OPENAI) << QByteArray("sk-ab cd~") << true;
    // C2 A0 is the first character past that range.
    QTest::newRow("U+00A0") << int(ANTHROPIC) << QByteArray("sk-ab\xc2\xa0-cd") << true;
    // The second byte is 80 as in U+0080, but after C4 and not C2, so the check has to look at
    // whole characters and not at single bytes.
    QTest::newRow("U+0100, second byte 80") << int(OPENAI) << QByteArray("sk-ab\xc4\x80-cd") << true;
    QTest::newRow("U+00E9") << int(ANTHROPIC) << QByteArray("sk-caf\xc3\xa9") << true;
}

// A key with a control character anywhere is refused before any connection and not repeated; any other key goes
// out byte for byte.
void TestChatClients::characters_in_key() {
    QFETCH(int, client);
    QFETCH(QByteArray, key);
    QFETCH(bool, sent);
    LocalServer server([&](const auto&) { return success(client, "ok"); });
    const std::string key_text = key.toStdString();
    if (sent) {
        QCOMPARE(call(client, server.base_url(), TEXT, key_text), std::string("ok"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t{1});
        const std::optional<std::string> header =
            client == ANTHROPIC ? requests[0].header("x-api-key") : requests[0].header("Authorization");
        // The header's value is the key alone for Anthropic and the key after "Bearer " for
        // OpenAI.
        QCOMPARE(header, std::optional<std::string>((client == ANTHROPIC ? "" : "Bearer ") + key_text));
        return;
    }
    try {
        const std::string text = call(client, server.base_url(), TEXT, key_text);
        QFAIL(("no failure, reply: " + text).c_str());
    } catch (const std::exception& e) {
        // Comparing the whole message also proves that the key is not quoted in it. It has no
        // "Connection failed" in front, unlike a refused base URL.
        QCOMPARE(std::string(e.what()), CONTROL_CHARACTER_IN_KEY);
    }
    server.stop();
    QCOMPARE(server.connections(), std::size_t{0});
}

void TestChatClients::endless_replies_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    using Stream = Reply::Stream;
    const QString body_limit = QStringLiteral("The reply is larger than 8 MiB; the transfer was stopped.");
    const QString header_limit =
        QStringLiteral("The reply's headers are larger than 256 KiB; the transfer was stopped.");
    // The reply opens a JSON string and never closes it. The rows below copy it and add a length
    // or a status, while this one stays as it is.
    const Reply endless_body = with(Reply::json("{\"content\": \""), [](Reply& r) { r.stream = Stream::Body; });
    const auto status = [](Reply reply, int code, const char* reason) {
        reply.status = code;
        reply.reason = reason;
        return reply;
    };

    // A success status: the transfer fails as it is, in words that name the limit; also for Ollama.
    QTest::newRow("endless body") << int(ANTHROPIC) << endless_body << QStringLiteral("TransferError") << body_limit;
    QTest::newRow("endless body, openai")
        << int(OPENAI) << endless_body << QStringLiteral("TransferError") << body_limit;
    // The hint to start Ollama must not appear: the server did answer.
    QTest::newRow("endless body, ollama")
        << int(OLLAMA) << endless_body << QStringLiteral("TransferError") << body_limit;
    // The announced length alone is already over the limit; the failure has the same words as when
    // the limit is reached while reading.
    QTest::newRow("announces 1 GiB") << int(OPENAI)
                                     << with(endless_body, [](Reply& r) { r.content_length = std::size_t{1} << 30; })
                                     << QStringLiteral("TransferError") << body_limit;
    QTest::newRow("endless header lines")
        << int(ANTHROPIC) << with(Reply::json("{}"), [](Reply& r) { r.stream = Stream::Headers; })
        << QStringLiteral("TransferError") << header_limit;

    // An error status: the body counts as unreadable, and the message is the status and its reason.
    QTest::newRow("endless error body") << int(OPENAI) << status(endless_body, 500, "Internal Server Error")
                                        << QStringLiteral("RuntimeError")
                                        << QStringLiteral("HTTP 500: Internal Server Error");
    QTest::newRow("error body announcing 1 GiB, ollama")
        << int(OLLAMA)
        << status(with(endless_body, [](Reply& r) { r.content_length = std::size_t{1} << 30; }), 502, "Bad Gateway")
        << QStringLiteral("RuntimeError") << QStringLiteral("HTTP 502: Bad Gateway");
    // Here the status line arrived before the headers ran over, so the status is known and goes
    // first. Compare the overlong reason phrase in failures_data, where it never was.
    QTest::newRow("endless header lines, error status")
        << int(ANTHROPIC)
        << status(with(Reply::json("{}"), [](Reply& r) { r.stream = Stream::Headers; }), 503, "Service Unavailable")
        << QStringLiteral("RuntimeError") << QStringLiteral("HTTP 503: Service Unavailable");
}

// A server that sends without end is cut off by the client, long before the server's own bound (64 MiB) ends
// the stream.
void TestChatClients::endless_replies() {
    QFETCH(int, client);
    QFETCH(Reply, reply);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    LocalServer server([&](const auto&) { return reply; });

    QElapsedTimer clock;
    clock.start();
    try {
        call(client, server.base_url());
        QFAIL("no failure");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromStdString(error_kind_name(e)), kind);
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
    // Taken before the server is stopped, so that the time logged is the client's alone.
    const qint64 elapsed_ms = clock.elapsed();
    server.stop();
    // The peak covers the process since its start, with the server and all earlier tests in it, so
    // it is logged and not checked.
    qInfo("%lld ms, %zu bytes sent by the server, peak resident size %s", elapsed_ms, server.bytes_sent(),
          qPrintable(peak_resident_size()));
    // Had the server sent its full bound, the stream would have ended by itself and the client
    // would not have been what stopped it.
    QVERIFY2(server.bytes_sent() < reply.stream_bytes, qPrintable(QString::number(server.bytes_sent())));
}

void TestChatClients::bodies_at_the_limit_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("announced"); // with a Content-Length, else the body ends when the connection closes
    QTest::addColumn<bool>("accepted");

    // 8,388,608 bytes; the refused rows have 8,388,609. Both ways of ending a body are tried
    // because an announced length can be judged before the body is read, while the other has to be
    // counted as it comes.
    constexpr int LIMIT = 8 * 1024 * 1024;
    QTest::newRow("8 MiB, announced") << LIMIT << true << true;
    QTest::newRow("8 MiB, not announced") << LIMIT << false << true;
    QTest::newRow("one byte more, announced") << LIMIT + 1 << true << false;
    QTest::newRow("one byte more, not announced") << LIMIT + 1 << false << false;
}

// The limit is on the reply's body: a body of exactly 8 MiB is read whole, a byte more is not.
void TestChatClients::bodies_at_the_limit() {
    QFETCH(int, size);
    QFETCH(bool, announced);
    QFETCH(bool, accepted);
    // White space after the JSON value pads the reply to the size.
    Reply reply = success(OPENAI, "ok");
    // White space after a JSON value is allowed, so the padded reply still parses and gives "ok".
    reply.body.resize(std::size_t(size), ' ');
    if (!announced) {
        // Copies the body into the raw reply, so it has to come after the padding. Without a
        // Content-Length the closed connection marks the end.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + reply.body;
    }
    LocalServer server([&](const auto&) { return reply; });
    if (accepted) {
        QCOMPARE(call(OPENAI, server.base_url()), std::string("ok"));
        return;
    }
    // Only a TransferError is caught: a failure of another type leaves the function as an uncaught
    // exception.
    try {
        call(OPENAI, server.base_url());
        QFAIL("no failure");
    } catch (const TransferError& e) {
        QCOMPARE(std::string(e.what()), std::string("The reply is larger than 8 MiB; the transfer was stopped."));
    }
}

// Headers count against their limit in all, but 240 KiB of them is still a reply.
void TestChatClients::many_headers_below_the_limit() {
    Reply reply = success(ANTHROPIC, "ok");
    // 240 values of 1000 bytes, with their names, separators and line ends, make 243,730 bytes,
    // about 238 KiB and so just below the limit of 256 KiB. No single line is long, so libcurl has
    // no reason of its own to refuse the head.
    for (int i = 0; i < 240; ++i) {
        reply.headers.push_back({"X-Filler-" + std::to_string(i), std::string(1000, 'x')});
    }
    LocalServer server([&](const auto&) { return reply; });
    QCOMPARE(call(ANTHROPIC, server.base_url()), std::string("ok"));
}

// A reply that takes longer in all than the idle limit still arrives while no single wait exceeds it.
void TestChatClients::idle_limit_is_per_wait() {
    Reply slow = success(OPENAI, "slow but steady");
    slow.trickle_bytes = 8;
    slow.trickle_interval = std::chrono::milliseconds(200);
    const ClientLimits limits{std::chrono::milliseconds(1000)};
    // Rounded up to whole pieces: the body is 84 bytes, so (84 + 7) / 8 gives 11 pieces.
    const auto pieces = static_cast<int>((slow.body.size() + slow.trickle_bytes - 1) / slow.trickle_bytes);
    // Guards the test itself: 11 pieces of 200 ms are 2200 ms against twice the idle limit, 2000
    // ms. The margin is one piece, so a text shorter by four characters would give 10 pieces and
    // fail here.
    QVERIFY(pieces * slow.trickle_interval > 2 * limits.idle);
    LocalServer server([&](const auto&) { return slow; });
    QCOMPARE(request_openai(KEY, MODEL, SYSTEM, TEXT, server.base_url(), limits).text, std::string("slow but steady"));
}

// A total limit, where the limits give one, ends the exchange that trickles on past it, however short each wait.
void TestChatClients::total_limit_bounds_the_whole_exchange() {
    Reply slow = success(OPENAI, "slow but steady");
    slow.trickle_bytes = 8;
    slow.trickle_interval = std::chrono::milliseconds(200);
    // The idle limit is the same second, but each wait is about 200 ms and never reaches it, so it
    // is the total that has to end this exchange.
    const ClientLimits limits{.idle = std::chrono::milliseconds(1000), .total = std::chrono::milliseconds(1000)};
    const auto pieces = static_cast<int>((slow.body.size() + slow.trickle_bytes - 1) / slow.trickle_bytes);
    // Without the limit the reply would need more than twice the time allowed, so it cannot arrive
    // whole by luck. The second star takes the value out of the optional.
    QVERIFY(pieces * slow.trickle_interval > 2 * *limits.total);
    LocalServer server([&](const auto&) { return slow; });
    try {
        const ChatReply reply = request_openai(KEY, MODEL, SYSTEM, TEXT, server.base_url(), limits);
        QFAIL(("no failure, reply: " + reply.text).c_str());
    } catch (const TimeoutError& e) {
        // How much had arrived at the moment of the cut varies, but the announced size is known
        // and must be named in full.
        const QRegularExpression words(QRegularExpression::anchoredPattern(
            QStringLiteral("Operation timed out after \\d+ milliseconds with \\d+ out of %1 bytes received")
                .arg(slow.body.size())));
        QVERIFY2(words.match(QString::fromStdString(e.what())).hasMatch(), e.what());
    }
}

// Calls share nothing: each of several at once gets the reply to its own request.
void TestChatClients::concurrent_calls() {
    // Answers from the request alone and keeps no state between calls. Element 1 is the user's
    // text, after the system prompt in element 0.
    LocalServer server([](const stovrin::test::Request& request) {
        const json body = json::parse(request.body);
        return success(OPENAI, "re: " + body.at("messages").at(1).at("content").get<std::string>());
    });
    constexpr int COUNT = 6;
    // Sized before the threads start: each writes its own element and the vector does not grow, so
    // no lock is needed.
    std::vector<std::string> replies(COUNT);
    std::vector<std::thread> threads;
    for (int i = 0; i < COUNT; ++i) {
        // `i` is copied, since the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            try {
                replies[i] = call(OPENAI, server.base_url(), "text " + std::to_string(i));
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole process. Kept
                // as the reply, its message shows up in the comparison below.
                replies[i] = e.what();
            }
        });
    }
    // Every thread is joined before the first comparison. A failed QCOMPARE returns from the
    // function, and destroying a thread that is still joinable would end the process.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < COUNT; ++i) {
        QCOMPARE(replies[i], "re: text " + std::to_string(i));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file has to be
// included because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestChatClients)
#include "test_chat_clients.moc"
