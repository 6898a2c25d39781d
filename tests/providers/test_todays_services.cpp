/*
 * Runs the Anthropic, OpenAI and Ollama chat clients, and the code that lists their models,
 * against HTTP servers on this machine, and checks both what a caller gets back and what was sent.
 * Typically a `_data` slot fills a table and the slot named without that suffix starts a
 * ChatServices or LocalServer for one row, makes a call, and compares the reply or the error's
 * wording with the recorded requests. The helpers before the class write the expected request
 * bodies and boil recorded requests down to comparable lists. The clients remember which request
 * form an endpoint and model needed, so init() clears that state before each row.
 */
#include "providers/chat_clients.h"
#include "providers/errors.h"
#include "providers/http_post.h"
#include "providers/model_directory.h"
#include "providers/provider_catalogue.h"
#include "support/chat_services.h"
#include "support/listed_models.h"
#include "support/local_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>

using namespace stovrin::providers;
using namespace Qt::StringLiterals;
using nlohmann::json;
using stovrin::test::ChatServices;
using stovrin::test::Era;
using stovrin::test::LengthField;
using stovrin::test::listed_id;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::Request;
using stovrin::test::ServedModel;
using stovrin::test::Service;

// QTest keeps each table cell in a QVariant, so a type of our own must be declared as a metatype
// before addColumn and QFETCH can carry it. The declarations stand at global scope, ahead of the
// anonymous namespace, because the macro specialises a Qt template and cannot be used inside
// another namespace.
Q_DECLARE_METATYPE(Era)
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(ModelListKind)
Q_DECLARE_METATYPE(std::optional<Reply>)

namespace {

// Unscoped on purpose of use: the tables have int columns, the rows write int(ANTHROPIC) and so
// on, and the helpers below take an int. The helpers test for the first two values and treat any
// other as OLLAMA, so a fourth client would need its own branch in service_of(), call(),
// reply_body() and read_reply().
enum Client { ANTHROPIC, OPENAI, OLLAMA };

// Sent as the API key by the tests here. list_request_headers() searches the raw request for it,
// so it must be a string that could not turn up in a request by chance, and list_errors() relies
// on it differing from the key that the server is told to accept.
const std::string KEY = "sk-test-0123456789";
// Whole tokens for the services' count of four bytes a token: 4 and 8.
const std::string SYSTEM = "Refine the text.";
// SYSTEM is 16 bytes and this is 32, which gives the 4 + 8 = 12 of PROMPT_TOKENS. Changing either
// length means changing that number, or the rows that size a context window by it will expect the
// wrong cut. Neither text may hold a quote, a backslash or a control character, because the body
// writers below paste them into JSON unescaped.
const std::string TEXT = "Please make this read better!!!!";
// Enters the arithmetic of the context window rows in stop_reasons_data(): a window of
// PROMPT_TOKENS + 50 leaves exactly 50 tokens, or 200 bytes, for the answer.
constexpr int PROMPT_TOKENS = 12;
// Sets the first member of ClientLimits and leaves the others at their defaults. It is long beside
// what a local server needs, so a test that runs into it points at a hang rather than a slow
// machine; the test of the time limits uses its own, much shorter pair.
constexpr ClientLimits LIMITS{std::chrono::seconds(10)};

// Words numbered in order, so that any two cuts of it differ: "w1 w2 w3 ...", `bytes` long.
std::string prose(std::size_t bytes) {
    // Whole words are added until the text is at least as long as asked, and resize() then trims
    // the overshoot. For 5 bytes the loop makes "w1 " (3) and "w1 w2 " (6), and the result is "w1
    // w2". The text is plain ASCII, so a cut at any byte leaves valid UTF-8, and 0 gives an empty
    // string.
    std::string text;
    for (int i = 1; text.size() < bytes; ++i) {
        text += "w" + std::to_string(i) + " ";
    }
    text.resize(bytes);
    return text;
}

// Tables hold QStringList, which QTest can store without a declaration, while the answers given to
// the server are std::string; this converts one to the other as UTF-8, keeping order and empty
// entries.
std::vector<std::string> strings(const QStringList& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// Maps the table's client number to the service whose catalogue the test changes, so that
// put_model() acts on the same service that call() then talks to.
Service service_of(int client) {
    return client == ANTHROPIC ? Service::Anthropic : client == OPENAI ? Service::OpenAI : Service::Ollama;
}

// Calls the client function itself, below send_chat(). Tests that need the provider's display
// name, or the list of models added to a "not found" message, go through send_chat() instead. The
// Ollama client takes no key, and it is also the branch for any number other than the first two.
ChatReply call(int client, const std::string& base_url, const std::string& model) {
    switch (client) {
    case ANTHROPIC:
        return request_anthropic(KEY, model, SYSTEM, TEXT, base_url, LIMITS);
    case OPENAI:
        return request_openai(KEY, model, SYSTEM, TEXT, base_url, LIMITS);
    default:
        return request_ollama(model, SYSTEM, TEXT, base_url, LIMITS);
    }
}

// The catalogue's entry for the id, changed by the test.
ServedModel catalogued(Service service, const std::string& id) {
    // The return type is a value, so the caller gets its own copy to alter, and nothing changes in
    // the server until that copy is handed to put_model(). An id that the catalogue lacks gives an
    // entry with the id alone and every other member at its default, not a failure, so a misspelt
    // id shows up later as an unexpected answer.
    for (auto& model : ChatServices::first_catalogue(service)) {
        if (model.id == id) {
            return model;
        }
    }
    return {.id = id};
}

// The OpenAI request body as the client writes it, with the length field named.
QByteArray openai_body(const std::string& model, const std::string& length_field, int value) {
    // Written as text rather than through nlohmann::json, because the tests compare whole bodies
    // byte for byte: a json object would sort its members by name and dump() would leave out the
    // spaces after colons and commas. Member order and spacing here must therefore follow the
    // client's writer exactly. The model id goes in unescaped too.
    return QByteArray::fromStdString(R"({"model": ")" + model + R"(", ")" + length_field + R"(": )" +
                                     std::to_string(value) + R"(, "messages": [{"role": "system", "content": ")" +
                                     SYSTEM + R"("}, {"role": "user", "content": ")" + TEXT + R"("}]})");
}

// The two forms differ in the name of the length field and in its value: the first caps the answer
// at MAX_TOKENS, the second at MAX_COMPLETION_TOKENS, which is larger because a reasoning model's
// hidden tokens count against it as well.
QByteArray first_form(const std::string& model) {
    return openai_body(model, "max_tokens", MAX_TOKENS);
}

QByteArray second_form(const std::string& model) {
    return openai_body(model, "max_completion_tokens", MAX_COMPLETION_TOKENS);
}

// Which length field a chat request carried.
QString length_form(const Request& request) {
    // Only the presence of each field is looked at, not its value; the tests that care about
    // values compare whole bodies. "both" and "none" are reported as forms of their own, so that a
    // client that added the second field without removing the first would fail a comparison. A
    // body that is not JSON makes parse() throw.
    const json body = json::parse(request.body);
    const bool max_tokens = body.contains("max_tokens");
    const bool completion_tokens = body.contains("max_completion_tokens");
    if (max_tokens && completion_tokens) {
        return QStringLiteral("both");
    }
    return max_tokens          ? QStringLiteral("max_tokens")
           : completion_tokens ? QStringLiteral("max_completion_tokens")
                               : QStringLiteral("none");
}

// `from` is the index of the first request to report. A test that makes two calls on one server
// notes requests().size() between them and passes it here, so that the list covers the second call
// alone. An index at or past the end gives an empty list.
QStringList length_forms(const std::vector<Request>& requests, std::size_t from = 0) {
    QStringList forms;
    for (std::size_t i = from; i < requests.size(); ++i) {
        forms << length_form(requests[i]);
    }
    return forms;
}

// The error status of the OpenAI form.
Reply openai_error(int status, const std::string& message, const json& param, const json& code) {
    // `param` and `code` are json rather than strings so that a caller can pass nullptr and get a
    // JSON null, as distinct from an empty string. The reason phrase knows two cases, 400 and
    // everything else, so it suits the 400 and 500 that the rows use.
    return Reply::json(
        json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", param}, {"code", code}}}}
            .dump(),
        status, status == 400 ? "Bad Request" : "Internal Server Error");
}

std::optional<std::string> query_field(const std::string& target, const std::string& name) {
    // Putting an "&" at both ends lets one search find a field wherever it stands and keeps it
    // from matching the tail of a longer name. For "/x?a=1&after_id=xy" the padded query is
    // "&a=1&after_id=xy&", the match is at 4, and the value starts at 4 + 8 + 2 = 14 and ends
    // before the "&" at 16: "xy". A field without a value gives an empty string, a missing field
    // nullopt. Percent escapes are left as they are.
    const auto question = target.find('?');
    if (question == std::string::npos) {
        return std::nullopt;
    }
    const std::string query = "&" + target.substr(question + 1) + "&";
    const auto at = query.find("&" + name + "=");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + name.size() + 2;
    return query.substr(start, query.find('&', start) - start);
}

// What each shape of list says of a model, as the test expects it back.
QString described(ModelListKind kind, const ModelInfo& model) {
    // The OpenAI line ends in " | " with nothing after it when the model has no shutdown date, as
    // in "o3 | 1744761600 | ", so a date that got lost on the way fails the comparison just as a
    // wrong one does. model_lists() later takes the id back out of such a line as the part before
    // the first separator.
    switch (kind) {
    case ModelListKind::Anthropic:
        return QString::fromStdString(model.id + " | " + model.display_name);
    case ModelListKind::OpenAI:
        return QString::fromStdString(model.id + " | " + std::to_string(model.created) + " | " + model.shutdown_date);
    default:
        return QString::fromStdString(model.id);
    }
}

QString what_of(const std::exception& e) {
    return QString::fromStdString(e.what());
}

// The Responses API request as the client writes it; "store" false keeps the writer's text out of the responses
// that the service would otherwise keep.
QByteArray responses_form(const std::string& model) {
    // Like openai_body(), this fixes member order and spacing for a byte comparison and pastes its
    // parts in unescaped. The system prompt travels as "instructions" and the writer's text as
    // "input", in place of the chat form's two messages.
    return QByteArray::fromStdString(R"({"model": ")" + model + R"(", "instructions": ")" + SYSTEM +
                                     R"(", "input": ")" + TEXT + R"(", "max_output_tokens": )" +
                                     std::to_string(MAX_COMPLETION_TOKENS) + R"(, "store": false})");
}

// An OpenAI model that answers only on the Responses API, as the "pro" models do.
ServedModel responses_model(const std::string& id, int thinking = 600) {
    // The entry is also marked as refusing "max_tokens", yet the tests expect two requests and not
    // three: the server's answer that the model belongs on the Responses API comes first, so the
    // client goes straight from the first chat form to /v1/responses. The default of 600 thinking
    // tokens fits easily under the output cap, so a test that passes nothing gets its whole
    // answer.
    return {.id = id,
            .created = 1796601600,
            .length_field = LengthField::CompletionTokensOnly,
            .thinking_tokens = thinking,
            .responses_only = true};
}

// Request::path still carries the query string, so a model list shows up as "GET /v1/models?..."
// here. Chat requests have no query and can be compared in full. `from` works as in
// length_forms().
QStringList paths(const std::vector<Request>& requests, std::size_t from = 0) {
    QStringList out;
    for (std::size_t i = from; i < requests.size(); ++i) {
        out << QString::fromStdString(requests[i].method + " " + requests[i].path);
    }
    return out;
}

// A success body of each client's format with the given text, stopped at the length limit or not.
std::string reply_body(int client, const std::string& text, bool cut) {
    // Feeds the reply readers without a server. The text goes through json, so quotes and line
    // breaks in a row are escaped properly. The Anthropic body opens with an empty thinking block,
    // so the reader has to skip one before it reaches the text. Each format names the length stop
    // in its own way: "max_tokens" for Anthropic, "length" for the other two.
    switch (client) {
    case ANTHROPIC:
        return json{{"content", {{{"type", "thinking"}, {"thinking", ""}}, {{"type", "text"}, {"text", text}}}},
                    {"stop_reason", cut ? "max_tokens" : "end_turn"}}
            .dump();
    case OPENAI:
        return json{
            {"choices",
             {{{"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", cut ? "length" : "stop"}}}}}
            .dump();
    default:
        return json{{"message", {{"role", "assistant"}, {"content", text}}},
                    {"done", true},
                    {"done_reason", cut ? "length" : "stop"}}
            .dump();
    }
}

// The readers are the same functions that turn a server's success body into a ChatReply; going to
// them directly lets think_blocks() run dozens of texts without a connection for each.
ChatReply read_reply(int client, const std::string& body) {
    return client == ANTHROPIC ? _anthropic_reply(body) : client == OPENAI ? _openai_reply(body) : _ollama_reply(body);
}

} // namespace

// QTest finds the private slots by name through the meta-object: a slot runs once for each row
// that its `_data` partner adds, or once in all if it has no partner. A new test therefore needs
// its declaration here, and a `_data` slot whose name does not match its test exactly leaves that
// test without rows and its QFETCH without data.
class TestTodaysServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test, so the HTTP layer is set up before any client or any
    // server thread makes use of it.
    void initTestCase() { global_init(); }
    // QTest calls this before each row, not just before each test. What a client learned from one
    // row, such as going straight to "max_completion_tokens", would otherwise let a later row send
    // one request where it expects two, and the outcome would hang on the order of the rows.
    void init() {
        _forget_second_forms();
        _forget_models();
    }

    void openai_rules_data();
    void openai_rules();

    void stop_reasons_data();
    void stop_reasons();
    void anthropic_content_data();
    void anthropic_content();
    void refusals_data();
    void refusals();

    void second_form_after_refusal_data();
    void second_form_after_refusal();
    void one_request_when_max_tokens_is_taken_data();
    void one_request_when_max_tokens_is_taken();
    void other_bad_requests_data();
    void other_bad_requests();
    void second_form_fails_data();
    void second_form_fails();
    void second_form_remembered_data();
    void second_form_remembered();
    void reasoning_spends_the_limit();

    void documented_base_urls_data();
    void documented_base_urls();
    void think_blocks_data();
    void think_blocks();
    void local_reasoning_models_data();
    void local_reasoning_models();
    void responses_only_models_data();
    void responses_only_models();
    void responses_remembered_data();
    void responses_remembered();
    void responses_fail_data();
    void responses_fail();
    void responses_bodies_data();
    void responses_bodies();
    void current_claude_models_data();
    void current_claude_models();

    void model_lists_data();
    void model_lists();
    void list_request_headers_data();
    void list_request_headers();
    void list_errors_data();
    void list_errors();
    void long_lists_are_cut_data();
    void long_lists_are_cut();
    void unreadable_ids_are_left_out_data();
    void unreadable_ids_are_left_out();
    void list_ends_within_its_total_time_data();
    void list_ends_within_its_total_time();
    void suggested_models_data();
    void suggested_models();

    void missing_model_data();
    void missing_model();
    void missing_model_list_fetched_anew();
    void installed_models_in_the_message_data();
    void installed_models_in_the_message();
};

// These rows pin down the server that the other tests measure the clients against. If one fails,
// look here first: failures in the client tests below may then come from the server's behaviour
// and not from a client.
void TestTodaysServices::openai_rules_data() {
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("fields"); // length fields of the request, each of 1000
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code"); // the error's "code"; empty for none

    const QStringList both{u"max_tokens"_s, u"max_completion_tokens"_s};
    const QStringList first{u"max_tokens"_s};
    const QStringList second{u"max_completion_tokens"_s};
    QTest::newRow("both fields") << Era::Today << "gpt-4o" << both << 400 << "invalid_parameter_combination";
    QTest::newRow("both fields, 2025") << Era::Y2025 << "gpt-4o" << both << 400 << "invalid_parameter_combination";
    // This model refuses "max_tokens" by itself with "unsupported_parameter", so the row shows
    // which rule is applied first: sending both fields is reported as a bad combination whatever
    // the model would say of either.
    QTest::newRow("both fields, a model that refuses max_tokens")
        << Era::Today << "gpt-6-luna" << both << 400 << "invalid_parameter_combination";
    QTest::newRow("max_tokens refused") << Era::Today << "o3" << first << 400 << "unsupported_parameter";
    QTest::newRow("max_tokens taken in 2025") << Era::Y2025 << "o3" << first << 200 << QString();
    QTest::newRow("max_completion_tokens") << Era::Today << "o3" << second << 200 << QString();
    QTest::newRow("max_completion_tokens, gpt-4o") << Era::Today << "gpt-4o" << second << 200 << QString();
    // The one refusal with status 422. Its code column is empty because the server's body has no
    // string code under "error", which openai_rules() reads as an empty string.
    QTest::newRow("max_completion_tokens, Mistral-like")
        << Era::Today << "mistral-large-latest" << second << 422 << QString();
    QTest::newRow("no length field") << Era::Today << "gpt-6-luna" << QStringList() << 200 << QString();
    // The same id in both eras: a 404 with a code today, an ordinary answer in 2025. The era given
    // to ChatServices decides it, not the request.
    QTest::newRow("shut down") << Era::Today << "gpt-5" << second << 404 << "model_not_found";
    QTest::newRow("shut down since 2025") << Era::Y2025 << "gpt-5" << first << 200 << QString();
    QTest::newRow("not a chat model") << Era::Today << "text-embedding-3-small" << first << 404 << QString();
}

// The rules of the OpenAI double that every suite leans on, including those that no client of ours provokes.
void TestTodaysServices::openai_rules() {
    // Sends the request with http_post() and not through a client, because the clients would never
    // send both length fields or none, and would answer a refusal with a second request.
    QFETCH(Era, era);
    QFETCH(QString, model);
    QFETCH(QStringList, fields);
    QFETCH(int, status);
    QFETCH(QString, code);
    ChatServices services(era);
    services.put_model(Service::OpenAI, {.id = "mistral-large-latest", .length_field = LengthField::MaxTokensOnly});
    json body{{"model", model.toStdString()}, {"messages", {{{"role", "user"}, {"content", TEXT}}}}};
    // Each named field is added with the same value, so an empty list in the row leaves the body
    // without a length field at all.
    for (const auto& field : fields) {
        body[field.toStdString()] = 1000;
    }

    global_init();
    const HttpExchange x =
        http_post(services.base_url() + "/v1/chat/completions",
                  {"Content-Type: application/json", "Authorization: Bearer " + KEY}, body.dump(), LIMITS.idle);
    // A transfer that broke off has no meaningful status or body, so this comes before both are
    // read and reports the transport's own error text.
    QVERIFY2(x.complete, x.error.c_str());
    QCOMPARE(int(x.status), status);
    const json reply = json::parse(x.body);
    // "Refined text." is what the server answers when a test sets no answer of its own; several
    // tests below lean on that. A success has no error code to compare, so the row ends here.
    if (status == 200) {
        QCOMPARE(reply.at("choices").at(0).at("message").at("content").get<std::string>(),
                 std::string("Refined text."));
        return;
    }
    // The code may be absent, null or a string. value() covers the first case, and the is_string()
    // test turns the other non-string cases into the empty text that the table uses for "none",
    // where get<std::string>() on a null would throw.
    const json found = reply.contains("error") ? reply["error"].value("code", json()) : json();
    QCOMPARE(QString::fromStdString(found.is_string() ? found.get<std::string>() : std::string()), code);
}

// `kept` is the number to work out when a row is added: the tokens left for the answer, times
// four, or the whole answer if that is shorter. `requests` counts the refused first form too, so a
// model that refuses "max_tokens" has 2.
void TestTodaysServices::stop_reasons_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("thinking"); // the model's thinking tokens; -1 leaves the catalogue's
    QTest::addColumn<int>("context");  // the model's context window; 0 leaves the catalogue's
    QTest::addColumn<int>("answer");   // bytes of the model's answer
    QTest::addColumn<int>("kept");     // bytes of it in the reply
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("requests");

    // A token is four bytes; the requests cap at MAX_TOKENS (4096) or MAX_COMPLETION_TOKENS (25000).
    QTest::newRow("anthropic end_turn") << int(ANTHROPIC) << Era::Today << "claude-sonnet-5-5" << -1 << 0 << 600 << 600
                                        << false << 1;
    // Thinking is paid for out of the same cap as the answer: 4096 - 4000 leaves 96 tokens, so 384
    // of the 2000 bytes arrive and the reply counts as cut.
    QTest::newRow("anthropic max_tokens, thinking took most of the cap")
        << int(ANTHROPIC) << Era::Today << "claude-sonnet-5-5" << 4000 << 0 << 2000 << (4096 - 4000) * 4 << true << 1;
    // No thinking here, so the whole cap goes to the answer: 4096 tokens are 16384 of the 20000
    // bytes.
    QTest::newRow("anthropic max_tokens, 2025")
        << int(ANTHROPIC) << Era::Y2025 << "claude-sonnet-4-20250514" << -1 << 0 << 20000 << 4096 * 4 << true << 1;
    // The window and not the cap ends this one. It holds 12 + 100 + 50 = 162 tokens; the prompt
    // takes 12 and the thinking 100, which leaves 50 tokens, or 200 bytes. The service gives this
    // stop a reason of its own, and the client has to treat it as a cut as well.
    QTest::newRow("anthropic model_context_window_exceeded")
        << int(ANTHROPIC) << Era::Today << "claude-haiku-5-5" << 100 << PROMPT_TOKENS + 100 + 50 << 2000 << 50 * 4
        << true << 1;
    QTest::newRow("openai stop") << int(OPENAI) << Era::Today << "gpt-4o" << -1 << 0 << 600 << 600 << false << 1;
    QTest::newRow("openai length") << int(OPENAI) << Era::Today << "gpt-4o" << -1 << 0 << 20000 << 4096 * 4 << true
                                   << 1;
    QTest::newRow("openai stop, second form")
        << int(OPENAI) << Era::Today << "gpt-6.1-sol" << -1 << 0 << 600 << 600 << false << 2;
    // The refused first request does not shrink anything: the second form's cap of 25000, less
    // 24000 of thinking, leaves 1000 tokens, so 4000 of the 8000 bytes arrive.
    QTest::newRow("openai length, second form")
        << int(OPENAI) << Era::Today << "gpt-6-luna" << 24000 << 0 << 8000 << (25000 - 24000) * 4 << true << 2;
    QTest::newRow("ollama stop") << int(OLLAMA) << Era::Today << "llama3.2" << -1 << 0 << 600 << 600 << false << 1;
    // Here the context window of 12 + 50 tokens sets the limit and not a cap in the request, which
    // leaves 200 bytes of the 2000.
    QTest::newRow("ollama length") << int(OLLAMA) << Era::Today << "llama3.2" << -1 << PROMPT_TOKENS + 50 << 2000
                                   << 50 * 4 << true << 1;
}

// A reply that stopped at a limit keeps the text that came, and says that it was cut.
void TestTodaysServices::stop_reasons() {
    QFETCH(int, client);
    QFETCH(Era, era);
    QFETCH(QString, model);
    QFETCH(int, thinking);
    QFETCH(int, context);
    QFETCH(int, answer);
    QFETCH(int, kept);
    QFETCH(bool, cut);
    QFETCH(int, requests);

    ChatServices services(era);
    const std::string id = model.toStdString();
    // Ollama's catalogue lists the model with its tag, "llama3.2:latest", while the call below
    // uses the bare "llama3.2" as a user would type it. Looking up the bare id would give an empty
    // entry under a second name in place of the installed model.
    ServedModel served = catalogued(service_of(client), client == OLLAMA ? id + ":latest" : id);
    // A count of 0 is a real setting, a model that does not think, so -1 is the mark for "leave
    // it". For the context 0 can serve as that mark, since no model has an empty window.
    if (thinking >= 0) {
        served.thinking_tokens = thinking;
    }
    if (context > 0) {
        served.context_tokens = context;
    }
    services.put_model(service_of(client), served);
    const std::string text = prose(std::size_t(answer));
    services.set_answer({.texts = {text}});

    const ChatReply reply = call(client, services.base_url(), id);
    // Because prose() numbers its words, a reply that starts too late or skips a piece differs
    // from this prefix, where a text of one repeated letter would pass with any start.
    QCOMPARE(reply.text, text.substr(0, std::size_t(kept)));
    QCOMPARE(reply.cut_at_limit, cut);
    QCOMPARE(services.requests().size(), std::size_t(requests));
}

// `expected` is read when the call succeeds, `words` when it fails; the unused one is left empty.
// An empty `words` on a failing row still demands the right kind of error and a message that is
// not empty.
void TestTodaysServices::anthropic_content_data() {
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("thinking"); // -1 leaves the catalogue's
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("redacted");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("words"); // in the message of a failure, in any letter case

    const QString sonnet = QStringLiteral("claude-sonnet-5-5");
    QTest::newRow("thinking, then text") << Era::Today << sonnet << -1 << QStringList{u"Refined."_s} << false
                                         << "Refined." << false << QStringList();
    QTest::newRow("several text blocks, joined with nothing between")
        << Era::Today << sonnet << -1 << QStringList{u"First piece,"_s, u" second piece"_s, u"\nthird."_s} << false
        << "First piece, second piece\nthird." << false << QStringList();
    QTest::newRow("white space between blocks kept")
        << Era::Today << sonnet << -1 << QStringList{u"A"_s, u" "_s, u"B\n"_s} << false << "A B\n"
        << false << QStringList();
    QTest::newRow("redacted thinking skipped")
        << Era::Today << QStringLiteral("claude-opus-5") << -1 << QStringList{u"After "_s, u"redaction."_s} << true
        << "After redaction." << false << QStringList();
    // Two texts go in, but the service of 2025 sends them as a single block. The result is the
    // same joined string, so the reader must not depend on how many blocks there are.
    QTest::newRow("2025, one text block")
        << Era::Y2025 << QStringLiteral("claude-sonnet-4-20250514") << -1 << QStringList{u"The 2025 "_s, u"form."_s}
        << false << "The 2025 form." << false << QStringList();
    // The id is the one that thinks in the first row; in this era its reply has no thinking block
    // ahead of the text, and the reader has to cope with text as the first block.
    QTest::newRow("2025, a model that thinks today")
        << Era::Y2025 << sonnet << -1 << QStringList{u"No thinking then."_s} << false << "No thinking then." << false
        << QStringList();
    // 5000 thinking tokens exceed the cap of 4096, so the reply stops before any text block. The
    // message must name both the thinking and the limit, so that the user can tell this from an
    // empty answer.
    QTest::newRow("thinking spent the whole limit")
        << Era::Today << sonnet << 5000 << QStringList{u"Never written."_s} << false << QString() << true
        << QStringList{u"thinking"_s, u"limit"_s};
    // The edge of the same case: exactly 4096 tokens of thinking fill the cap and still leave no
    // room for one byte of text.
    QTest::newRow("thinking and redacted thinking spent the whole limit")
        << Era::Today << QStringLiteral("claude-fable-5-1") << 4096 << QStringList{u"Never written."_s} << true
        << QString() << true << QStringList{u"thinking"_s, u"limit"_s};
    QTest::newRow("thinking, then nothing")
        << Era::Today << sonnet << -1 << QStringList() << false << QString() << true << QStringList();
}

// Only the text blocks make the reply, in their order; a reply without one fails in words, not as a JSON lookup.
void TestTodaysServices::anthropic_content() {
    QFETCH(Era, era);
    QFETCH(QString, model);
    QFETCH(int, thinking);
    QFETCH(QStringList, texts);
    QFETCH(bool, redacted);
    QFETCH(QString, expected);
    QFETCH(bool, fails);
    QFETCH(QStringList, words);

    ChatServices services(era);
    ServedModel served = catalogued(Service::Anthropic, model.toStdString());
    if (thinking >= 0) {
        served.thinking_tokens = thinking;
    }
    services.put_model(Service::Anthropic, served);
    services.set_answer({.texts = strings(texts), .redacted_thinking = redacted});

    // Both outcomes are asserted: a call that returns where the row expects a failure stops at the
    // first check, and an exception where it expects text stops at the first check of the handler,
    // with the message of what went wrong.
    try {
        const ChatReply reply = call(ANTHROPIC, services.base_url(), model.toStdString());
        QVERIFY2(!fails, qPrintable(QString::fromStdString("no failure, reply: " + reply.text)));
        QCOMPARE(QString::fromStdString(reply.text), expected);
        QCOMPARE(reply.cut_at_limit, false);
    } catch (const std::exception& e) {
        QVERIFY2(fails, e.what());
        // A failed lookup in nlohmann::json is a std::exception as well and would land in this
        // handler, so catching something proves little. The kind's name is what tells a failure
        // that the client worded itself from a parser error that leaked out.
        QCOMPARE(QString::fromStdString(error_kind_name(e)), QStringLiteral("RuntimeError"));
        QVERIFY(!what_of(e).isEmpty());
        for (const auto& word : words) {
            QVERIFY2(what_of(e).contains(word, Qt::CaseInsensitive), e.what());
        }
    }
}

void TestTodaysServices::refusals_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("texts"); // the model's words
    QTest::addColumn<int>("requests");

    const QStringList words{QStringLiteral("I can't help with that.")};
    QTest::newRow("openai") << int(OPENAI) << Era::Today << "gpt-4o" << words << 1;
    QTest::newRow("openai, 2025") << int(OPENAI) << Era::Y2025 << "gpt-4o" << words << 1;
    QTest::newRow("openai, second form") << int(OPENAI) << Era::Today << "gpt-6-luna" << words << 2;
    QTest::newRow("anthropic, with words") << int(ANTHROPIC) << Era::Today << "claude-sonnet-5-5" << words << 1;
    QTest::newRow("anthropic, words in two blocks")
        << int(ANTHROPIC) << Era::Today << "claude-haiku-5-5" << QStringList{u"I can't "_s, u"help with that."_s} << 1;
    // With no text at all there is nothing to quote. The join in refusals() is then an empty
    // string, which any message contains, so this row tests the word "declined" and the request
    // count alone.
    QTest::newRow("anthropic, without a text block")
        << int(ANTHROPIC) << Era::Today << "claude-sonnet-5-5" << QStringList() << 1;
    QTest::newRow("anthropic, 2025") << int(ANTHROPIC) << Era::Y2025 << "claude-sonnet-4-20250514" << words << 1;
}

// A model that declines makes the request fail, in a message that says so and quotes the model's words.
void TestTodaysServices::refusals() {
    // `declines` makes the server mark its answer as a refusal in the form of the service and era
    // at hand, with the row's texts as the model's words. The HTTP status is still a success, so
    // the client has to notice the refusal from the body.
    QFETCH(int, client);
    QFETCH(Era, era);
    QFETCH(QString, model);
    QFETCH(QStringList, texts);
    QFETCH(int, requests);

    ChatServices services(era);
    services.set_answer({.texts = strings(texts), .declines = true});
    try {
        const ChatReply reply = call(client, services.base_url(), model.toStdString());
        QFAIL(("no failure, reply: " + reply.text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromStdString(error_kind_name(e)), QStringLiteral("RuntimeError"));
        QVERIFY2(what_of(e).contains(QStringLiteral("declined"), Qt::CaseInsensitive), e.what());
        // Quoting is checked against the blocks joined with nothing between them, the same way an
        // ordinary reply is put together, so words split over two blocks must come out as one
        // sentence.
        QVERIFY2(what_of(e).contains(texts.join(QString())), e.what());
    }
    QCOMPARE(services.requests().size(), std::size_t(requests));
}

void TestTodaysServices::second_form_after_refusal_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("bare"); // the refusal's message alone, as a proxy passes it

    QTest::newRow("gpt-6-luna") << "gpt-6-luna" << false;
    QTest::newRow("o3") << "o3" << false;
    // Without "param" and "code" the client has the sentence alone to go by. The server's sentence
    // still leads to the second form, whereas the message-only row in other_bad_requests_data(),
    // which names "max_tokens" without its replacement, does not.
    QTest::newRow("gpt-6-luna, message only") << "gpt-6-luna" << true;
    QTest::newRow("gpt-5.2, message only") << "gpt-5.2" << true;
}

// A model that refuses "max_tokens" gets the same request once more with "max_completion_tokens" in its place:
// the first byte for byte today's form, the second differing only in that member.
void TestTodaysServices::second_form_after_refusal() {
    // The order of the two recorded requests matters: the refused form is first. The second must
    // also keep the path and the Authorization header, since a retry built from scratch could
    // easily drop either.
    QFETCH(QString, model);
    QFETCH(bool, bare);
    ChatServices services;
    services.set_bare_refusals(bare);
    services.set_answer({.texts = {"Refined at last."}});
    const std::string id = model.toStdString();

    const ChatReply reply = call(OPENAI, services.base_url(), id);
    QCOMPARE(reply.text, std::string("Refined at last."));
    QCOMPARE(reply.cut_at_limit, false);
    const auto requests = services.requests();
    QCOMPARE(requests.size(), std::size_t{2});
    QCOMPARE(QByteArray::fromStdString(requests[0].body), first_form(id));
    QCOMPARE(QByteArray::fromStdString(requests[1].body), second_form(id));
    QCOMPARE(requests[1].path, requests[0].path);
    QCOMPARE(requests[1].header("Authorization"), std::optional<std::string>("Bearer " + KEY));
}

void TestTodaysServices::one_request_when_max_tokens_is_taken_data() {
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("model");

    QTest::newRow("2025, gpt-4o") << Era::Y2025 << "gpt-4o";
    QTest::newRow("today, gpt-4o") << Era::Today << "gpt-4o";
    QTest::newRow("today, gpt-4.1-mini") << Era::Today << "gpt-4.1-mini";
    QTest::newRow("2025, gpt-6-luna") << Era::Y2025 << "gpt-6-luna";
    // This id is put into the catalogue by the test itself, as a model that takes "max_tokens" and
    // nothing else. It stands for servers that would break if the client began with the newer
    // field.
    QTest::newRow("today, a server that refuses max_completion_tokens") << Era::Today << "mistral-large-latest";
}

// Where "max_tokens" is taken, nothing changes: one request, today's bytes.
void TestTodaysServices::one_request_when_max_tokens_is_taken() {
    // The count of one is the point here: it shows that the client does not probe a server to
    // learn which field it takes, but waits for a refusal.
    QFETCH(Era, era);
    QFETCH(QString, model);
    ChatServices services(era);
    services.put_model(Service::OpenAI, {.id = "mistral-large-latest", .length_field = LengthField::MaxTokensOnly});
    const std::string id = model.toStdString();

    const ChatReply reply = call(OPENAI, services.base_url(), id);
    QCOMPARE(reply.text, std::string("Refined text."));
    const auto requests = services.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(QByteArray::fromStdString(requests[0].body), first_form(id));
}

void TestTodaysServices::other_bad_requests_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("message");

    // Builds the refusal and the message expected for it from the same string, so a row states its
    // sentence once. The status and a colon are all that the client may add in front.
    const auto row = [](const char* tag, const std::string& message, const json& param, const json& code) {
        QTest::newRow(tag) << openai_error(400, message, param, code) << QString::fromStdString("HTTP 400: " + message);
    };
    // This sentence names both fields and even recommends the second one, so matching on the words
    // alone would wrongly trigger the retry; the code must rule it out.
    row("invalid_parameter_combination",
        "max_tokens and max_completion_tokens cannot both be set. Use max_completion_tokens.", nullptr,
        "invalid_parameter_combination");
    row("invalid_parameter_combination, other words", "Invalid combination of length parameters.", nullptr,
        "invalid_parameter_combination");
    row("param temperature",
        "Unsupported value: 'temperature' does not support 0.2 with this model. Only the default (1) value is "
        "supported.",
        "temperature", "unsupported_value");
    // The right code with the wrong field: "unsupported_parameter" asks for the second form when
    // it is about "max_tokens", not about something else in the request.
    row("unsupported_parameter, another field", "Unsupported parameter: 'logprobs' is not supported with this model.",
        "logprobs", "unsupported_parameter");
    // The reverse of the row before: the right field with another code. The value was too large,
    // not the field unknown, and a retry under the other name with a higher value would not help.
    row("naming only max_tokens",
        "max_tokens is too large: 4096. This model supports at most 2048 completion tokens, whereas you provided "
        "4096.",
        "max_tokens", "invalid_value");
    QTest::newRow("naming only max_tokens, message only")
        << Reply::json(R"({"error": {"message": "Unsupported parameter: 'max_tokens'."}})", 400, "Bad Request")
        << QStringLiteral("HTTP 400: Unsupported parameter: 'max_tokens'.");
}

// Any other refusal of the request is the user's error as it always was, after one request.
void TestTodaysServices::other_bad_requests() {
    QFETCH(Reply, reply);
    QFETCH(QString, message);
    ChatServices services;
    // The override answers every request with the row's refusal, so a client that did retry would
    // be refused again and show up in the count below. `reply` is captured by reference, which is
    // sound because it is declared before the server and so outlives it.
    services.set_override([&](const Request&) { return std::optional<Reply>(reply); });
    try {
        const ChatReply answer = call(OPENAI, services.base_url(), "gpt-6-luna");
        QFAIL(("no failure, reply: " + answer.text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), message);
    }
    const auto requests = services.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(QByteArray::fromStdString(requests[0].body), first_form("gpt-6-luna"));
}

void TestTodaysServices::second_form_fails_data() {
    QTest::addColumn<Reply>("reply"); // to the second form
    QTest::addColumn<QString>("message");

    // This refusal points back to "max_tokens". A client that followed each such hint in turn
    // would go back and forth between the two forms without end, so the row shows that the second
    // answer is final.
    const std::string refused = "Unsupported parameter: 'max_completion_tokens' is not supported with this model. "
                                "Use 'max_tokens' instead.";
    QTest::newRow("refuses max_completion_tokens in turn")
        << openai_error(400, refused, "max_completion_tokens", "unsupported_parameter")
        << QString::fromStdString("HTTP 400: " + refused);
    QTest::newRow("server error") << openai_error(500, "The server had an error.", nullptr, nullptr)
                                  << QStringLiteral("HTTP 500: The server had an error.");
}

// The second form is tried once: its failure is the user's error, with no third request.
void TestTodaysServices::second_form_fails() {
    QFETCH(Reply, reply);
    QFETCH(QString, message);
    ChatServices services;
    // Returning nullopt leaves a request to the server's own rules, so the first form gets its
    // usual refusal and the second alone gets the row's reply. The two are told apart by the
    // field's name in the body, which the first form does not contain.
    services.set_override([&](const Request& request) {
        return request.body.find("max_completion_tokens") != std::string::npos ? std::optional<Reply>(reply)
                                                                               : std::nullopt;
    });
    try {
        const ChatReply answer = call(OPENAI, services.base_url(), "gpt-6-luna");
        QFAIL(("no failure, reply: " + answer.text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), message);
    }
    QCOMPARE(length_forms(services.requests()), (QStringList{u"max_tokens"_s, u"max_completion_tokens"_s}));
}

// The first call is the same in each row: gpt-6-luna on the first server. The columns describe the
// second call, and `forms` has one entry if the client already knew the form, or if "max_tokens"
// is taken, and two if it had to be refused first.
void TestTodaysServices::second_form_remembered_data() {
    QTest::addColumn<QString>("model");       // of the second call
    QTest::addColumn<bool>("other_server");   // the second call goes to another base URL
    QTest::addColumn<QString>("base_suffix"); // added to the base URL of the second call
    QTest::addColumn<QStringList>("forms");   // of the second call's requests

    const QString first = QStringLiteral("max_tokens");
    const QString second = QStringLiteral("max_completion_tokens");
    QTest::newRow("same endpoint and model") << "gpt-6-luna" << false << QString() << QStringList{second};
    // The slash must be trimmed before the endpoint is used as a key, or the same server written
    // in two ways would be learned twice.
    QTest::newRow("same endpoint written with a trailing slash")
        << "gpt-6-luna" << false << QStringLiteral("/") << QStringList{second};
    QTest::newRow("another model that refuses max_tokens") << "o3" << false << QString() << QStringList{first, second};
    QTest::newRow("another model that takes max_tokens") << "gpt-4o" << false << QString() << QStringList{first};
    QTest::newRow("another base URL") << "gpt-6-luna" << true << QString() << QStringList{first, second};
}

// The endpoint and model that asked for the second form get it at once from then on; nothing else does.
void TestTodaysServices::second_form_remembered() {
    QFETCH(QString, model);
    QFETCH(bool, other_server);
    QFETCH(QString, base_suffix);
    QFETCH(QStringList, forms);
    // Both servers run in each row, with the same catalogue at different addresses, so the
    // "another base URL" row differs from the first in the address alone.
    ChatServices services;
    ChatServices other;

    QCOMPARE(call(OPENAI, services.base_url(), "gpt-6-luna").text, std::string("Refined text."));
    // Confirms that the first call did go through a refusal. Without that there would be nothing
    // to remember, and the rows expecting a single second form would fail for an unclear reason.
    QCOMPARE(services.requests().size(), std::size_t{2});

    ChatServices& target = other_server ? other : services;
    // The mark is taken from the server that the second call goes to: 2 on the first server, 0 on
    // the other.
    const std::size_t before = target.requests().size();
    QCOMPARE(call(OPENAI, target.base_url() + base_suffix.toStdString(), model.toStdString()).text,
             std::string("Refined text."));
    QCOMPARE(length_forms(target.requests(), before), forms);
}

// A model that spends all of the second form's room reasoning leaves no text, and the message says why.
void TestTodaysServices::reasoning_spends_the_limit() {
    ChatServices services;
    ServedModel luna = catalogued(Service::OpenAI, "gpt-6-luna");
    // More than the 25000 of the second form, so the reply stops at its limit with no text. The
    // refused first form was stopped before the model ran, so the failure has to come from the
    // second request, and there must not be a third.
    luna.thinking_tokens = 30000;
    services.put_model(Service::OpenAI, luna);
    try {
        const ChatReply reply = call(OPENAI, services.base_url(), "gpt-6-luna");
        QFAIL(("no failure, reply: " + reply.text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromStdString(error_kind_name(e)), QStringLiteral("RuntimeError"));
        QVERIFY2(what_of(e).contains(QStringLiteral("reasoning"), Qt::CaseInsensitive), e.what());
    }
    QCOMPARE(length_forms(services.requests()), (QStringList{u"max_tokens"_s, u"max_completion_tokens"_s}));
}

void TestTodaysServices::documented_base_urls_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("chats");

    const QString messages = QStringLiteral("POST /v1/messages");
    const QString completions = QStringLiteral("POST /v1/chat/completions");
    // In these rows the suffix already ends in /v1, so a client that simply appended its own
    // /v1/... would ask for /v1/v1/messages. The expected paths hold it once.
    QTest::newRow("anthropic, /v1") << int(ANTHROPIC) << "claude-sonnet-5-5"
                                    << "/v1" << QStringList{messages};
    QTest::newRow("anthropic, /v1/") << int(ANTHROPIC) << "claude-sonnet-5-5"
                                     << "/v1/" << QStringList{messages};
    QTest::newRow("openai, /v1") << int(OPENAI) << "gpt-4o"
                                 << "/v1" << QStringList{completions};
    // A model that refuses "max_tokens", so that the row has two chat requests and something to
    // remember; documented_base_urls() uses that count to decide whether to look at the memory.
    QTest::newRow("openai, /v1/, second form") << int(OPENAI) << "gpt-6-luna"
                                               << "/v1/" << QStringList{completions, completions};
}

// A base URL that ends in /v1, as the servers' docs write it, reaches the same chat and the same list as the bare
// host, page after page, and shares the second form remembered for it.
void TestTodaysServices::documented_base_urls() {
    // The calls are expected to succeed, so an exception has no handler further in. Caught here,
    // it becomes a failure of this row with its message.
    try {
        QFETCH(int, client);
        QFETCH(QString, model);
        QFETCH(QString, suffix);
        QFETCH(QStringList, chats);
        ChatServices services;
        // Small pages make the Anthropic list take several requests. The address of each later
        // page is built from the base URL again, and a doubled /v1 there would escape a test with
        // a single page.
        services.set_anthropic_page_size(2);
        const std::string base = services.base_url() + suffix.toStdString();

        QCOMPARE(call(client, base, model.toStdString()).text, std::string("Refined text."));
        QCOMPARE(paths(services.requests()), chats);
        // Two chats mean that the second form was learned under the /v1 spelling. The bare host
        // must then get it at once, which shows that both spellings lead to the same remembered
        // entry.
        if (chats.size() == 2) {
            const std::size_t before = services.requests().size();
            QCOMPARE(call(client, services.base_url(), model.toStdString()).text, std::string("Refined text."));
            QCOMPARE(length_forms(services.requests(), before), QStringList{u"max_completion_tokens"_s});
        }

        const ModelListKind kind = client == ANTHROPIC ? ModelListKind::Anthropic : ModelListKind::OpenAI;
        const std::size_t before = services.requests().size();
        const std::vector<ModelInfo> listed = list_models(kind, KEY, base, LIMITS);
        QVERIFY(!listed.empty());
        // Compares whole ModelInfo values in order, so the two spellings must agree on dates and
        // names as well as on ids.
        QCOMPARE(listed, list_models(kind, KEY, services.base_url(), LIMITS));
        // Recorded paths carry the query of each page, so only their start is compared.
        for (const QString& sent : paths(services.requests(), before)) {
            QVERIFY2(sent.startsWith(u"GET /v1/models"_s), qPrintable(sent));
        }
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestTodaysServices::think_blocks_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("expected_cut");
    QTest::addColumn<QString>("error"); // empty when the reply is read

    // Each text below is run through the readers of all three clients, which must treat a leading
    // block alike; the tag gets the client's name in front, as in "ollama, leading", so a failure
    // tells which reader is off.
    const std::pair<int, const char*> clients[] = {{OLLAMA, "ollama"}, {OPENAI, "openai"}, {ANTHROPIC, "anthropic"}};
    for (const auto& entry : clients) {
        const int client = entry.first;
        const char* const name = entry.second;
        // The readers share the behaviour but word this failure differently, so the text is chosen
        // once per client and used by each row that expects it.
        const QString no_text =
            client == OLLAMA ? u"The model reached its length limit before it wrote any text. Try a shorter passage."_s
            : client == OPENAI
                ? u"The model spent its whole length limit reasoning and wrote no text. Try a shorter passage."_s
                : u"The model used its whole length limit thinking and wrote no text. Try a shorter passage."_s;
        const auto row = [&](const char* tag, const QString& text, bool cut, const QString& expected, bool expected_cut,
                             const QString& error = {}) {
            QTest::addRow("%s, %s", name, tag) << client << text << cut << expected << expected_cut << error;
        };
        // A leading block and the white space around it go.
        row("leading", u"<think>\nThe writer wants it quieter.\n</think>\n\nThe rain fell."_s, false,
            u"The rain fell."_s, false);
        // White space before the block goes with it, but the line break at the end of the text
        // stays: trimming is tied to the block and is not applied to the prose.
        row("white space before", u" \n\t<think>x</think>\nThe rain fell.\n"_s, false, u"The rain fell.\n"_s, false);
        row("no white space after", u"<think>x</think>The rain fell."_s, false, u"The rain fell."_s, false);
        row("paragraphs after kept", u"<think>x</think>\n\nOne.\n\n  Two.\n"_s, false, u"One.\n\n  Two.\n"_s, false);
        // Stripping happens once, at the start. A later block may be something that the writer's
        // own text contains, so it is kept.
        row("a second block kept", u"<think>a</think>\nOne.<think>b</think>"_s, false, u"One.<think>b</think>"_s,
            false);
        // Nothing is left, but the reply was not cut, so the reader returns an empty text. The
        // same body with a length stop, two rows further on, is an error, because there the limit
        // explains why no text came.
        row("only a block", u"<think>x</think>\n"_s, false, QString(), false);
        row("closed, then cut", u"<think>x</think>\n\nThe rain"_s, true, u"The rain"_s, true);
        row("only a block, cut", u"<think>x</think>"_s, true, QString(), true, no_text);
        // A length stop in the middle of the reasoning means that the closing tag was never
        // written, so all of it is taken as reasoning and none as text. Without the length stop
        // the same opening tag is taken as prose, as the first row of the next group shows.
        row("unclosed, cut", u"<think>\nThe writer wants"_s, true, QString(), true, no_text);
        row("unclosed after white space, cut", u"\n<think>abc"_s, true, QString(), true, no_text);
        // Nothing else is touched.
        row("unclosed, not cut", u"<think>The rain fell."_s, false, u"<think>The rain fell."_s, false);
        row("inside", u"The rain <think>x</think> fell."_s, false, u"The rain <think>x</think> fell."_s, false);
        row("after the first line", u"The rain fell.\n<think>x</think>"_s, false, u"The rain fell.\n<think>x</think>"_s,
            false);
        // The tag has to match exactly: neither a longer name nor, in the next row, another letter
        // case counts as the reasoning block.
        row("another tag", u"<thinking>x</thinking>The rain."_s, false, u"<thinking>x</thinking>The rain."_s, false);
        row("capitals", u"<THINK>x</THINK>The rain."_s, false, u"<THINK>x</THINK>The rain."_s, false);
        row("a closing tag alone", u"x</think>\n\nThe rain."_s, false, u"x</think>\n\nThe rain."_s, false);
        // The counterpart of the trimming rows: with no block to remove, leading spaces and the
        // final line break both come through.
        row("white space kept without a block", u"  The rain.\n"_s, false, u"  The rain.\n"_s, false);
    }
}

// A local reasoning model's leading <think> block is its reasoning, not the writer's prose.
void TestTodaysServices::think_blocks() {
    // The handler takes std::runtime_error and not std::exception. The errors of nlohmann::json do
    // not derive from it, so a parser error would pass this handler and be reported as an
    // unexpected exception, not compared as if it were the client's message.
    QFETCH(int, client);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QFETCH(QString, expected);
    QFETCH(bool, expected_cut);
    QFETCH(QString, error);
    try {
        const ChatReply reply = read_reply(client, reply_body(client, text.toStdString(), cut));
        QVERIFY2(error.isEmpty(), qPrintable(u"no failure, reply: "_s + QString::fromStdString(reply.text)));
        QCOMPARE(QString::fromStdString(reply.text), expected);
        QCOMPARE(reply.cut_at_limit, expected_cut);
    } catch (const std::runtime_error& e) {
        QCOMPARE(what_of(e), error);
    }
}

void TestTodaysServices::local_reasoning_models_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("thinking"); // bytes of reasoning in the leading block
    QTest::addColumn<QString>("error");

    // qwen3:8b has Ollama's default context of 4096 tokens; the compatible server's cap is max_tokens, 4096.
    QTest::newRow("ollama") << int(OLLAMA) << 2000 << QString();
    QTest::newRow("openai-compatible") << int(OPENAI) << 2000 << QString();
    // 20000 bytes of reasoning are 5000 tokens, past the 4096 of either server, so the stop comes
    // before the closing tag. The 2000 bytes of the first two rows are 500 tokens and leave ample
    // room for the short answer.
    QTest::newRow("ollama, reasoning past the context")
        << int(OLLAMA) << 20000
        << u"The model reached its length limit before it wrote any text. Try a shorter passage."_s;
    QTest::newRow("openai-compatible, reasoning past max_tokens")
        << int(OPENAI) << 20000
        << u"The model spent its whole length limit reasoning and wrote no text. Try a shorter passage."_s;
}

// A local reasoning model's reply through the server, its reasoning counted against the limit as the reply is.
void TestTodaysServices::local_reasoning_models() {
    QFETCH(int, client);
    QFETCH(int, thinking);
    QFETCH(QString, error);
    ChatServices services;
    // The Ollama model comes from the catalogue and keeps its context window. The compatible
    // server's model is not looked up there; it is an entry with the id alone, and its defaults
    // take "max_tokens", which is why one request is enough below.
    const std::string id = client == OLLAMA ? "qwen3:8b" : "qwq-32b";
    ServedModel model = client == OLLAMA ? catalogued(Service::Ollama, id) : ServedModel{.id = id};
    // Unlike thinking_tokens, which the services report apart from the answer, this text is sent
    // inside the reply itself as the leading block, so the client's reader has to take it out.
    model.inline_thinking = prose(std::size_t(thinking));
    services.put_model(service_of(client), model);
    services.set_answer({.texts = {"The rain fell.\n"}});
    try {
        const ChatReply reply = call(client, services.base_url() + (client == OPENAI ? "/v1" : ""), id);
        QVERIFY2(error.isEmpty(), reply.text.c_str());
        QCOMPARE(reply.text, std::string("The rain fell.\n"));
        QCOMPARE(reply.cut_at_limit, false);
    } catch (const std::runtime_error& e) {
        QCOMPARE(what_of(e), error);
    }
    // Holds for the failing rows too: running out of room is not a reason to ask again.
    QCOMPARE(services.requests().size(), std::size_t{1});
}

void TestTodaysServices::responses_only_models_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("thinking");
    QTest::addColumn<int>("answer"); // bytes
    QTest::addColumn<bool>("declines");
    QTest::addColumn<int>("kept"); // bytes of the answer in the reply
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("error");

    const QString openai = QStringLiteral("OpenAI (GPT)");
    const QString compatible = QStringLiteral("OpenAI-Compatible");
    QTest::newRow("openai") << openai << QString() << 600 << 600 << false << 600 << false << QString();
    QTest::newRow("compatible, /v1 base") << compatible << "/v1" << 600 << 600 << false << 600 << false << QString();
    // 25000 - 24000 leaves 1000 tokens, so 4000 of the 8000 bytes arrive. The cap is the same as
    // in the second chat form but travels as "max_output_tokens".
    QTest::newRow("cut at max_output_tokens")
        << openai << QString() << 24000 << 8000 << false << (MAX_COMPLETION_TOKENS - 24000) * 4 << true << QString();
    // 30000 tokens of reasoning exceed the cap. The call throws, so `kept` and `cut` are not
    // looked at and only the message counts.
    QTest::newRow("reasoned to the limit")
        << openai << QString() << 30000 << 600 << false << 0 << true
        << u"The model spent its whole length limit reasoning and wrote no text. Try a shorter passage."_s;
    QTest::newRow("declined") << compatible << "/v1/" << 600 << 20 << true << 0 << false
                              << u"The model declined to refine this text.\n\nIt said: "_s + QString(20, u'w');
}

// A model that answers only on the Responses API: the chat request as always, then the same refinement once to
// /v1/responses, whose message text is the reply.
void TestTodaysServices::responses_only_models() {
    // Goes through send_chat(), so the provider's display name picks the client. Both OpenAI names
    // must lead to the same two requests, with or without /v1 in the base URL.
    QFETCH(QString, provider);
    QFETCH(QString, suffix);
    QFETCH(int, thinking);
    QFETCH(int, answer);
    QFETCH(bool, declines);
    QFETCH(int, kept);
    QFETCH(bool, cut);
    QFETCH(QString, error);
    ChatServices services;
    services.put_model(Service::OpenAI, responses_model("gpt-6-pro", thinking));
    // A declined answer is a row of the letter w, since the table spells the expected message out
    // with twenty of them and could not easily quote prose().
    const std::string text = declines ? std::string(std::size_t(answer), 'w') : prose(std::size_t(answer));
    services.set_answer({.texts = {text}, .declines = declines});

    const std::string key = KEY, model = "gpt-6-pro", system = SYSTEM, user = TEXT;
    const std::optional<std::string> base = services.base_url() + suffix.toStdString();
    try {
        const ChatReply reply = send_chat(provider.toStdString(), {key, model, system, user, base, LIMITS});
        QVERIFY2(error.isEmpty(), reply.text.c_str());
        QCOMPARE(reply.text, text.substr(0, std::size_t(kept)));
        QCOMPARE(reply.cut_at_limit, cut);
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), error);
    }
    const auto requests = services.requests();
    QCOMPARE(paths(requests), (QStringList{u"POST /v1/chat/completions"_s, u"POST /v1/responses"_s}));
    // Checked for the failing rows as well: whatever the model's answer, the first request must be
    // the ordinary chat form, and the second must repeat the key and the content type for the new
    // path.
    QCOMPARE(QByteArray::fromStdString(requests[0].body), first_form(model));
    QCOMPARE(QByteArray::fromStdString(requests[1].body), responses_form(model));
    QCOMPARE(requests[1].header("Authorization"), std::optional<std::string>("Bearer " + KEY));
    QCOMPARE(requests[1].header("Content-Type"), std::optional<std::string>("application/json"));
}

// As in second_form_remembered_data(), the first call is fixed, here gpt-6-pro on the first
// server, and the columns describe the second. A single "responses" entry means that the chat
// request was skipped.
void TestTodaysServices::responses_remembered_data() {
    QTest::addColumn<QString>("model");       // of the second call
    QTest::addColumn<bool>("other_server");   // the second call goes to another base URL
    QTest::addColumn<QString>("base_suffix"); // added to the base URL of the second call
    QTest::addColumn<QStringList>("sent");    // by the second call

    const QString chat = QStringLiteral("POST /v1/chat/completions");
    const QString responses = QStringLiteral("POST /v1/responses");
    QTest::newRow("same endpoint and model") << "gpt-6-pro" << false << QString() << QStringList{responses};
    QTest::newRow("same endpoint written with /v1") << "gpt-6-pro" << false << "/v1/" << QStringList{responses};
    QTest::newRow("another responses-only model") << "o3-pro" << false << QString() << QStringList{chat, responses};
    // Shows that the memory belongs to the pair of endpoint and model: a chat model on the same
    // server still goes to the chat path and is not sent to /v1/responses.
    QTest::newRow("a chat model") << "gpt-4o" << false << QString() << QStringList{chat};
    QTest::newRow("another base URL") << "gpt-6-pro" << true << QString() << QStringList{chat, responses};
}

// The endpoint and model that answered only on the Responses API go there at once for the rest of the run.
void TestTodaysServices::responses_remembered() {
    try {
        QFETCH(QString, model);
        QFETCH(bool, other_server);
        QFETCH(QString, base_suffix);
        QFETCH(QStringList, sent);
        ChatServices services;
        ChatServices other;
        // Both servers get both models, so that on the "another base URL" row the second server
        // refuses the chat request in the same way, and the expected two requests come from the
        // client's lack of knowledge.
        for (ChatServices* s : {&services, &other}) {
            s->put_model(Service::OpenAI, responses_model("gpt-6-pro"));
            s->put_model(Service::OpenAI, responses_model("o3-pro"));
        }

        QCOMPARE(call(OPENAI, services.base_url(), "gpt-6-pro").text, std::string("Refined text."));
        QCOMPARE(services.requests().size(), std::size_t{2});

        ChatServices& target = other_server ? other : services;
        const std::size_t before = target.requests().size();
        QCOMPARE(call(OPENAI, target.base_url() + base_suffix.toStdString(), model.toStdString()).text,
                 std::string("Refined text."));
        QCOMPARE(paths(target.requests(), before), sent);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestTodaysServices::responses_fail_data() {
    QTest::addColumn<QString>("model");
    // An empty optional leaves /v1/responses to the server's own rules. It is a real case and not
    // a missing value, so the column's type is the optional itself.
    QTest::addColumn<std::optional<Reply>>("responses_reply"); // what /v1/responses answers instead
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("sent");

    const QString chat = QStringLiteral("POST /v1/chat/completions");
    const QString responses = QStringLiteral("POST /v1/responses");
    QTest::newRow("the Responses API fails in turn")
        << "gpt-6-pro" << std::optional(openai_error(500, "The server had an error.", nullptr, nullptr))
        << u"HTTP 500: The server had an error."_s << QStringList{chat, responses};
    // The Responses API here gives the very sentence that sends a client to it. Following it again
    // would repeat the same request without end, so it has to be passed on as the error.
    QTest::newRow("the Responses API refuses in turn")
        << "gpt-6-pro"
        << std::optional(openai_error(400,
                                      "This model is only supported in v1/responses and not in "
                                      "v1/chat/completions.",
                                      "model", nullptr))
        << u"HTTP 400: This model is only supported in v1/responses and not in v1/chat/completions."_s
        << QStringList{chat, responses};
    // This 404 is close in wording but suggests v1/completions and not v1/responses, so the client
    // must not go on to the second path. The expected list of one request checks that.
    QTest::newRow("not a chat model") << "text-embedding-3-small" << std::optional<Reply>()
                                      << u"HTTP 404: This is not a chat model and thus not supported in the "
                                         "v1/chat/completions endpoint. Did you mean to use v1/completions?"_s
                                      << QStringList{chat};
}

// The Responses API is tried once, and only on the answer that asks for it.
void TestTodaysServices::responses_fail() {
    QFETCH(QString, model);
    QFETCH(std::optional<Reply>, responses_reply);
    QFETCH(QString, message);
    QFETCH(QStringList, sent);
    ChatServices services;
    services.put_model(Service::OpenAI, responses_model("gpt-6-pro"));
    // Affects the one path; the chat request is left to the server, whose refusal is what brings
    // the client to /v1/responses in the first place.
    services.set_override(
        [&](const Request& request) { return request.path == "/v1/responses" ? responses_reply : std::nullopt; });
    try {
        const ChatReply reply = call(OPENAI, services.base_url(), model.toStdString());
        QFAIL(("no failure, reply: " + reply.text).c_str());
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), message);
    }
    QCOMPARE(paths(services.requests()), sent);
}

// The bodies are assembled as raw JSON text, which gives full control over odd items and missing
// members. The small lambdas nest: part() inside message() inside body().
void TestTodaysServices::responses_bodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("error");

    const QByteArray reasoning = R"({"id": "rs_1", "type": "reasoning", "summary": []})";
    const auto message = [](const QByteArray& parts) {
        return R"({"id": "msg_1", "type": "message", "role": "assistant", "content": [)" + parts + "]}";
    };
    // The text is pasted in as it stands, so it must already be escaped for JSON. That is why the
    // think block row writes two backslashes before each n: the body then holds the JSON escape
    // and not a bare line break, which JSON forbids inside a string.
    const auto part = [](const char* text) {
        return R"({"type": "output_text", "annotations": [], "text": ")" + QByteArray(text) + R"("})";
    };
    // `details` is JSON too, either "null" or an object with a reason. `output` is the list's
    // items separated by commas, and may be empty. `more` is added after the list and has to bring
    // its own leading comma.
    const auto body = [](const char* status, const char* details, const QByteArray& output,
                         const QByteArray& more = {}) {
        return R"({"object": "response", "status": ")" + QByteArray(status) + R"(", "incomplete_details": )" +
               QByteArray(details) + R"(, "output": [)" + output + "]" + more + "}";
    };
    QTest::newRow("reasoning, then the message")
        << body("completed", "null", reasoning + ", " + message(part("The rain fell."))) << u"The rain fell."_s << false
        << QString();
    // The blanks are inside the parts: "One. " + "Two." + " Three." gives "One. Two. Three.", so a
    // reader that put anything between parts or messages would fail.
    QTest::newRow("parts and messages joined")
        << body("completed", "null", message(part("One. ") + ", " + part("Two.")) + ", " + message(part(" Three.")))
        << u"One. Two. Three."_s << false << QString();
    // Both unwanted pieces have a "text" member, one on an item and one on a part, so a reader
    // that collected each "text" it met would return "no" along with the answer.
    QTest::newRow("other parts and items carry no text")
        << body("completed", "null",
                R"({"type": "web_search_call", "text": "no"}, )" +
                    message(R"({"type": "summary_text", "text": "no"}, )" + part("Yes.")))
        << u"Yes."_s << false << QString();
    // With no message in the list, the top-level "output_text" is used. The next row has both,
    // with different words, and the message must win; joining them would give the text twice on a
    // server that sends both.
    QTest::newRow("output_text alone") << body("completed", "null", "", R"(, "output_text": "The rain fell.")")
                                       << u"The rain fell."_s << false << QString();
    QTest::newRow("output_text beside a message")
        << body("completed", "null", message(part("From the message.")), R"(, "output_text": "Other.")")
        << u"From the message."_s << false << QString();
    QTest::newRow("cut at max_output_tokens")
        << body("incomplete", R"({"reason": "max_output_tokens"})", reasoning + ", " + message(part("The rain")))
        << u"The rain"_s << true << QString();
    QTest::newRow("reasoned to the limit")
        << body("incomplete", R"({"reason": "max_output_tokens"})", reasoning) << QString() << true
        << u"The model spent its whole length limit reasoning and wrote no text. Try a shorter passage."_s;
    QTest::newRow("refusal") << body("completed", "null",
                                     message(R"({"type": "refusal", "refusal": "I can't help with that."})"))
                             << QString() << false
                             << u"The model declined to refine this text.\n\nIt said: I can't help with that."_s;
    // The reply is incomplete, but not for length: it counts as a refusal, and since the model
    // gave no words the message ends without the quote that the row before has.
    QTest::newRow("content filter") << body("incomplete", R"({"reason": "content_filter"})", reasoning) << QString()
                                    << false << u"The model declined to refine this text."_s;
    // The expected message names the status and leaves out the error's own text, so a reply with
    // neither text nor a known reason still tells the user how it ended.
    QTest::newRow("failed") << body("failed", "null", "", R"(, "error": {"code": "server_error", "message": "x"})")
                            << QString() << false << uR"(The reply holds no text (status "failed").)"_s;
    QTest::newRow("a leading think block")
        << body("completed", "null", message(part("<think>x</think>\\n\\nThe rain."))) << u"The rain."_s << false
        << QString();
}

// What a Responses API body gives: the text of its message items' output_text parts.
void TestTodaysServices::responses_bodies() {
    // The chat request keeps its ordinary refusal, and the row's body is served with a success
    // status on /v1/responses alone, so the body passes through the whole path of the client and
    // not just its reader.
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QFETCH(QString, error);
    ChatServices services;
    services.put_model(Service::OpenAI, responses_model("gpt-6-pro"));
    services.set_override([&](const Request& request) {
        return request.path == "/v1/responses" ? std::optional(Reply::json(body.toStdString())) : std::nullopt;
    });
    try {
        const ChatReply reply = call(OPENAI, services.base_url(), "gpt-6-pro");
        QVERIFY2(error.isEmpty(), reply.text.c_str());
        QCOMPARE(QString::fromStdString(reply.text), text);
        QCOMPARE(reply.cut_at_limit, cut);
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), error);
    }
}

void TestTodaysServices::current_claude_models_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("retention"); // the organisation keeps data for 30 days
    QTest::addColumn<QString>("error");

    // The unprefixed pieces join the first literal and take its encoding, and the suffix at the
    // end applies to the whole string, so this is one QString.
    const QString refused = u"HTTP 400: claude-opus-5-6 is only available to organizations with 30-day data "
                            "retention. Ask an admin of your organization to turn it on in the Console's privacy "
                            "settings, or choose another model."_s;
    QTest::newRow("sonnet 5.6") << "claude-sonnet-5-6" << true << QString();
    // Retention matters for one of the two models. This row keeps the setting off with the other
    // one, so a refusal that ignored the model would be noticed.
    QTest::newRow("sonnet 5.6, no 30-day retention") << "claude-sonnet-5-6" << false << QString();
    QTest::newRow("opus 5.6") << "claude-opus-5-6" << true << QString();
    QTest::newRow("opus 5.6, no 30-day retention") << "claude-opus-5-6" << false << refused;
}

// Today's Claude models think before every reply, which the reader leaves out; Opus 5.6's refusal of an
// organisation without 30-day retention is the service's message as it is, after one request.
void TestTodaysServices::current_claude_models() {
    QFETCH(QString, model);
    QFETCH(bool, retention);
    QFETCH(QString, error);
    ChatServices services;
    services.set_thirty_day_retention(retention);
    // Two pieces, so the expected "The rain fell." also shows that blocks after the thinking are
    // joined.
    services.set_answer({.texts = {"The rain ", "fell."}});
    const std::string key = KEY, id = model.toStdString(), system = SYSTEM, user = TEXT;
    const std::optional<std::string> base = services.base_url();
    try {
        const ChatReply reply = send_chat("Anthropic (Claude)", {key, id, system, user, base, LIMITS});
        QVERIFY2(error.isEmpty(), reply.text.c_str());
        QCOMPARE(reply.text, std::string("The rain fell."));
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), error);
    }
    // One request in the refused row as well: a 400 is neither repeated nor followed by a look at
    // the model list, which missing_model() shows for a 404.
    QCOMPARE(paths(services.requests()), QStringList{u"POST /v1/messages"_s});
}

// The expected lines follow the catalogue of the double in full, so a model added there has to be
// added here, and may change the page counts below.
void TestTodaysServices::model_lists_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<int>("page_size"); // Anthropic's; 0 for the service's own
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("requests");

    const QStringList anthropic{QStringLiteral("claude-opus-5-6 | Claude Opus 5.6"),
                                QStringLiteral("claude-sonnet-5-6 | Claude Sonnet 5.6"),
                                QStringLiteral("claude-sonnet-5-5 | Claude Sonnet 5.5"),
                                QStringLiteral("claude-haiku-5-5 | Claude Haiku 5.5"),
                                QStringLiteral("claude-fable-5-1 | Claude Fable 5.1"),
                                QStringLiteral("claude-opus-5 | Claude Opus 5"),
                                QStringLiteral("claude-sonnet-5 | Claude Sonnet 5")};
    QTest::newRow("anthropic, one page") << ModelListKind::Anthropic << 0 << anthropic << 1;
    // Seven models in pages of four need two requests; pages of two need four, the last of them
    // half full, and pages of one need seven, after which no eighth, empty page may be asked for.
    QTest::newRow("anthropic, pages of four") << ModelListKind::Anthropic << 4 << anthropic << 2;
    QTest::newRow("anthropic, pages of two") << ModelListKind::Anthropic << 2 << anthropic << 4;
    QTest::newRow("anthropic, pages of one") << ModelListKind::Anthropic << 1 << anthropic << 7;
    // Retired, speech, image and embedding models are all still here. The list is read whole, and
    // suggested_models() does the choosing afterwards.
    QTest::newRow("openai, newest first, shutdown dates kept")
        << ModelListKind::OpenAI << 0
        << QStringList{u"gpt-6.1-sol | 1794268800 | "_s,
                       u"gpt-6-luna | 1785801600 | "_s,
                       u"gpt-5.2 | 1765411200 | "_s,
                       u"o3 | 1744761600 | "_s,
                       u"gpt-4.1-mini | 1744588801 | 2027-01-14"_s,
                       u"gpt-4.1 | 1744588800 | 2027-01-14"_s,
                       u"gpt-4o-mini | 1721260800 | 2027-01-14"_s,
                       u"gpt-4o | 1715367049 | 2027-01-14"_s,
                       u"text-embedding-3-small | 1705948997 | "_s,
                       u"dall-e-3 | 1698785189 | "_s,
                       u"tts-1 | 1681940951 | "_s,
                       u"whisper-1 | 1677532384 | "_s}
        << 1;
    QTest::newRow("ollama, installed models")
        << ModelListKind::Ollama << 0 << QStringList{u"llama3.2:latest"_s, u"qwen3:8b"_s, u"mistral:latest"_s} << 1;
}

// Each shape of list read whole, newest first; Anthropic's page after page, each asked for after the last id of
// the one before.
void TestTodaysServices::model_lists() {
    QFETCH(ModelListKind, kind);
    QFETCH(int, page_size);
    QFETCH(QStringList, expected);
    QFETCH(int, requests);
    ChatServices services;
    // Has no effect on the other services. With 0 the service's own page size holds all seven
    // models, so such a row has one request and never reaches the division into pages below.
    services.set_anthropic_page_size(std::size_t(page_size));

    QStringList got;
    for (const auto& model : list_models(kind, KEY, services.base_url(), LIMITS)) {
        got << described(kind, model);
    }
    QCOMPARE(got, expected);

    const auto sent = services.requests();
    QCOMPARE(sent.size(), std::size_t(requests));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(QString::fromStdString(sent[i].method), QStringLiteral("GET"));
        const std::optional<std::string> after = query_field(sent[i].path, "after_id");
        if (i == 0) {
            QCOMPARE(after, std::nullopt);
        } else {
            // Pages are full up to the last one, so request i follows i * page_size models and the
            // one before it ended at that number less 1. With pages of two, the third request (i =
            // 2) must ask for what comes after index 3, claude-haiku-5-5. The id is the part of
            // the expected line before its first separator.
            const std::size_t last_of_previous = i * std::size_t(page_size) - 1;
            QCOMPARE(after,
                     std::optional<std::string>(
                         expected[qsizetype(last_of_previous)].section(QStringLiteral(" | "), 0, 0).toStdString()));
        }
    }
}

// `present` gives whole headers and `absent` only names, since a header that must not be there has
// no value to compare. `key_sent` covers the places that the other two columns do not name.
void TestTodaysServices::list_request_headers_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("present"); // "name: value"
    QTest::addColumn<QStringList>("absent");  // names
    QTest::addColumn<bool>("key_sent");       // anywhere in the request

    QTest::newRow("anthropic") << ModelListKind::Anthropic << "/v1/models"
                               << QStringList{QString::fromStdString("x-api-key: " + KEY),
                                              u"anthropic-version: 2023-06-01"_s}
                               << QStringList{u"Authorization"_s} << true;
    QTest::newRow("openai") << ModelListKind::OpenAI << "/v1/models"
                            << QStringList{QString::fromStdString("Authorization: Bearer " + KEY)}
                            << QStringList{u"x-api-key"_s, u"anthropic-version"_s} << true;
    QTest::newRow("ollama") << ModelListKind::Ollama << "/api/tags" << QStringList()
                            << QStringList{u"Authorization"_s, u"x-api-key"_s, u"anthropic-version"_s} << false;
}

// The key goes where each service reads it, and to no service that takes none.
void TestTodaysServices::list_request_headers() {
    // The same key is passed in for Ollama although that service takes none, which is what makes
    // the last check worth having for it.
    QFETCH(ModelListKind, kind);
    QFETCH(QString, path);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(bool, key_sent);
    ChatServices services;
    // The base URL gets a trailing slash here, so the path check below also shows that it does not
    // lead to a doubled slash.
    QVERIFY(!list_models(kind, KEY, services.base_url() + "/", LIMITS).empty());

    const auto requests = services.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    // The recorded path may carry a query, such as a page size, which is not what this test is
    // about, so it is cut off at the question mark.
    QCOMPARE(QString::fromStdString(requests[0].path).section(QLatin1Char('?'), 0, 0), path);
    for (const auto& header : present) {
        const QString name = header.section(QStringLiteral(": "), 0, 0);
        QCOMPARE(requests[0].header(name.toStdString()),
                 std::optional<std::string>(header.section(QStringLiteral(": "), 1).toStdString()));
    }
    for (const auto& name : absent) {
        QCOMPARE(requests[0].header(name.toStdString()), std::nullopt);
    }
    // Searches the request as it came over the connection, so a key that slipped into the query or
    // into a header of another name is found too.
    QCOMPARE(requests[0].raw.find(KEY) != std::string::npos, key_sent);
}

void TestTodaysServices::list_errors_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("anthropic, wrong key") << ModelListKind::Anthropic << "HTTP 401: invalid x-api-key";
    QTest::newRow("openai, wrong key") << ModelListKind::OpenAI << "HTTP 401: Incorrect API key provided.";
}

// A list that the service refuses fails as a chat request does.
void TestTodaysServices::list_errors() {
    QFETCH(ModelListKind, kind);
    QFETCH(QString, message);
    ChatServices services;
    // From here on the server accepts this other key and refuses KEY. The expected messages are
    // the service's own sentence behind the status, the same shape that a failed chat has.
    services.set_api_key("sk-the-right-one");
    try {
        const auto models = list_models(kind, KEY, services.base_url(), LIMITS);
        QFAIL(qPrintable(QStringLiteral("no failure, %1 models").arg(models.size())));
    } catch (const std::exception& e) {
        QCOMPARE(what_of(e), message);
    }
}

// For the unpaged services one body holds the whole list. For Anthropic `per_page` is the size of
// each page, and `kept` follows from two bounds: 2000 models in all, and 20 pages.
void TestTodaysServices::long_lists_are_cut_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<int>("per_page"); // entries in each body
    QTest::addColumn<bool>("endless"); // every Anthropic page says "has_more"
    QTest::addColumn<int>("kept");     // the first this many of the list
    QTest::addColumn<int>("requests");

    // Each as large as a reply may be; a real service lists a few hundred models at most.
    QTest::newRow("openai, 700,000 ids") << ModelListKind::OpenAI << 700'000 << false << 2000 << 1;
    QTest::newRow("ollama, 600,000 names") << ModelListKind::Ollama << 600'000 << false << 2000 << 1;
    // No page is asked for once the list is long enough, and the pages of a list that never ends are bounded.
    QTest::newRow("anthropic, pages of 200,000 ids that never end")
        << ModelListKind::Anthropic << 200'000 << true << 2000 << 1;
    // 1500 is short of 2000, so a second page is asked for; together they hold 3000, which is cut
    // to 2000, and no third request follows although the server still promises more.
    QTest::newRow("anthropic, pages of 1,500 ids that never end")
        << ModelListKind::Anthropic << 1500 << true << 2000 << 2;
    // One id per page would need 2000 requests to fill the list. The bound on pages ends it at 20,
    // with the 20 models that came so far, and without an error.
    QTest::newRow("anthropic, pages of one id that never end") << ModelListKind::Anthropic << 1 << true << 20 << 20;
    // Below the bound and with "has_more" false: nothing is cut and nothing more is asked for.
    QTest::newRow("anthropic, pages of 1,000 ids, the last one short")
        << ModelListKind::Anthropic << 1000 << false << 1000 << 1;
}

// A list longer than any service's is cut to its first models as it is read, rather than kept whole (a list as long
// as a reply may be would take hundreds of MB, and offering it would hold up every keystroke).
void TestTodaysServices::long_lists_are_cut() {
    QFETCH(ModelListKind, kind);
    QFETCH(int, per_page);
    QFETCH(bool, endless);
    QFETCH(int, kept);
    QFETCH(int, requests);
    const auto count = std::size_t(per_page);
    // Atomic because the handler may run on a thread of the server and not on the test's.
    std::atomic<std::size_t> pages{0};
    // Each Anthropic page starts its numbering at page * count, so the ids run on without a gap
    // from page to page and the model at index i must be listed_id(i) whatever the page size.
    LocalServer server([&](const Request&) {
        const std::size_t page = pages++;
        switch (kind) {
        case ModelListKind::OpenAI:
            return Reply::json(stovrin::test::openai_list(count));
        case ModelListKind::Ollama:
            return Reply::json(stovrin::test::ollama_list(count));
        default:
            return Reply::json(stovrin::test::anthropic_page(count, page * count, endless));
        }
    });

    const std::vector<ModelInfo> models = list_models(kind, KEY, server.base_url(), LIMITS);
    QCOMPARE(models.size(), std::size_t(kept));
    for (std::size_t i = 0; i < models.size(); ++i) {
        // Compared by hand so that a failure names the index and the id found there; the first
        // difference is enough.
        if (models[i].id != listed_id(i)) {
            QFAIL(qPrintable(QStringLiteral("model %1 is %2").arg(i).arg(QString::fromStdString(models[i].id))));
        }
    }
    // The server is stopped before its requests are counted, so the number can no longer change
    // while it is being read.
    server.stop();
    QCOMPARE(server.requests().size(), std::size_t(requests));
}

void TestTodaysServices::unreadable_ids_are_left_out_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<QString>("unreadable"); // put in an id, or an OpenAI shutdown date

    // Bidirectional formatting characters make an id read as another: "gpt-6-luna" after U+202E reads "anul-6-tpg".
    const std::pair<const char*, QString> characters[] = {
        {"U+202E right-to-left override", u"\u202E"_s},
        {"U+202A left-to-right embedding", u"\u202A"_s},
        {"U+202B right-to-left embedding", u"\u202B"_s},
        {"U+202C pop directional formatting", u"\u202C"_s},
        {"U+202D left-to-right override", u"\u202D"_s},
        {"U+2066 left-to-right isolate", u"\u2066"_s},
        {"U+2067 right-to-left isolate", u"\u2067"_s},
        {"U+2068 first strong isolate", u"\u2068"_s},
        {"U+2069 pop directional isolate", u"\u2069"_s},
        {"U+200E left-to-right mark", u"\u200E"_s},
        {"U+200F right-to-left mark", u"\u200F"_s},
        {"U+061C Arabic letter mark", u"\u061C"_s},
        {"U+0001 (C0, read as U+FFFD)", u"\u0001"_s},
        {"U+001B escape (C0, read as U+FFFD)", u"\u001B"_s},
        {"tab", u"\t"_s},
        {"line feed", u"\n"_s},
        {"carriage return", u"\r"_s},
        {"U+007F delete", u"\u007F"_s},
        {"U+0085 next line (C1)", u"\u0085"_s},
        {"U+009B control sequence introducer (C1)", u"\u009B"_s},
    };
    // Twenty characters for three kinds of list make 60 rows. The character itself stays out of
    // the tag, which has only its readable name, so the test log can be read.
    for (const auto& [name, character] : characters) {
        QTest::addRow("openai, %s", name) << ModelListKind::OpenAI << character;
        QTest::addRow("anthropic, %s", name) << ModelListKind::Anthropic << character;
        QTest::addRow("ollama, %s", name) << ModelListKind::Ollama << character;
    }
}

// A model whose id holds a control or bidirectional formatting character is left out of the list: it would read as
// something else in the completion list and in the "Request Failed" box, and nobody could type it. So is an OpenAI
// model whose shutdown date, which its row shows, holds one. The models around it stay.
void TestTodaysServices::unreadable_ids_are_left_out() {
    QFETCH(ModelListKind, kind);
    QFETCH(QString, unreadable);
    const std::string bad = unreadable.toStdString();
    // The character is tried in the middle of an id, alone as the whole id, and at the front, so a
    // check that looked at one position would let one of them through.
    const std::string reversed = "gpt-" + bad + "6-luna";
    json entries = json::array();
    const bool installed = kind == ModelListKind::Ollama;
    // Ollama's entries have a name and a model where the others have an id and a date. The same
    // date for all leaves nothing to sort by, so the two models that remain must come out in the
    // order in which they were sent.
    const auto entry = [&](const std::string& id) {
        return installed ? json{{"name", id}, {"model", id}} : json{{"id", id}, {"created", 1760000000}};
    };
    entries.push_back(entry("first-model"));
    entries.push_back(entry(reversed));
    entries.push_back(entry(bad));
    entries.push_back(entry(bad + "leading"));
    // The id is fine here and the date is not. Only the OpenAI list shows a shutdown date, so the
    // other two kinds get no such entry.
    if (kind == ModelListKind::OpenAI) {
        json dated = entry("dated-model");
        dated["shutdown_date"] = "2027-" + bad + "01-14";
        entries.push_back(dated);
    }
    if (installed) {
        // The name is what is read; a clean "model" beside it does not make the entry readable.
        entries.push_back(json{{"name", "tagged" + bad}, {"model", "tagged:latest"}});
    }
    entries.push_back(entry("last-model"));
    // One shape serves both cloud services: "has_more" and "last_id" are there for Anthropic's
    // paging and end its list after this page. dump() escapes the control characters, so the body
    // is valid JSON whichever character the row uses.
    const std::string body = installed ? json{{"models", entries}}.dump()
                                       : json{{"data", entries}, {"has_more", false}, {"last_id", "last-model"}}.dump();
    LocalServer server([&](const Request&) { return Reply::json(body); });

    QStringList got;
    for (const ModelInfo& model : list_models(kind, KEY, server.base_url(), LIMITS)) {
        got << QString::fromStdString(model.id);
    }
    // The first and the last entry are the two readable ones. Having one on either side of the bad
    // entries shows that the reader skips them and goes on, rather than stopping at the first or
    // giving up the whole list.
    QCOMPARE(got, (QStringList{u"first-model"_s, u"last-model"_s}));
}

void TestTodaysServices::list_ends_within_its_total_time_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<int>("slow_page"); // the page (from 0) that comes a byte at a time; -1: every page is slow

    QTest::newRow("openai, a byte every 1.5 s") << ModelListKind::OpenAI << 0;
    QTest::newRow("ollama, a byte every 1.5 s") << ModelListKind::Ollama << 0;
    // The first page comes at once and the second trickles, so the time limit has to hold for a
    // request in the middle of the list as well.
    QTest::newRow("anthropic, the second page a byte every 1.5 s") << ModelListKind::Anthropic << 1;
    // Each page well inside the limits on its own, and on and on.
    QTest::newRow("anthropic, endless pages of 1.2 s each") << ModelListKind::Anthropic << -1;
}

// A server that sends a byte now and then, never idle for as long as the idle limit, cannot keep a list's fetch (and
// the thread that waits for it) going for ever: the fetch ends within its total time, over all its pages.
void TestTodaysServices::list_ends_within_its_total_time() {
    QFETCH(ModelListKind, kind);
    QFETCH(int, slow_page);
    // The two numbers work together. Bytes arrive 1.5 s apart, under the 2 s idle limit, so that
    // limit does not end the trickle and the 3 s total has to. Pages of 1.2 s each pass on their
    // own too; two are done by 2.4 s and the third would end at 3.6 s, past the total.
    constexpr ClientLimits SHORT{.idle = std::chrono::milliseconds(2000), .total = std::chrono::milliseconds(3000)};
    std::atomic<int> pages{0};
    LocalServer server([&](const Request&) {
        const int page = pages++;
        // The Anthropic pages hold two ids each, numbered on from page to page, and always say
        // that more follow, so that list has no end of its own.
        const std::string body = kind == ModelListKind::Ollama   ? stovrin::test::ollama_list(1)
                                 : kind == ModelListKind::OpenAI ? stovrin::test::openai_list(1)
                                                                 : stovrin::test::anthropic_page(2, 2 * page, true);
        Reply reply = Reply::json(body);
        // A delay holds back the whole reply, where the trickle sends it piece by piece; the first
        // tests the sum over many pages and the second the length of a single one.
        if (slow_page < 0) {
            reply.delay = std::chrono::milliseconds(1200);
        } else if (page == slow_page) {
            reply.trickle_bytes = 1;
            reply.trickle_interval = std::chrono::milliseconds(1500);
        }
        return reply;
    });

    QElapsedTimer clock;
    clock.start();
    try {
        const auto models = list_models(kind, KEY, server.base_url(), SHORT);
        QFAIL(qPrintable(QStringLiteral("no failure after %1 ms, %2 models").arg(clock.elapsed()).arg(models.size())));
    } catch (const std::exception& e) {
        // The whole message must match, not a part of it. The group in the middle is optional
        // because the total size is mentioned only when it is known. The numbers vary from run to
        // run, so they are matched as digits.
        const QRegularExpression timed_out(QRegularExpression::anchoredPattern(
            uR"(Operation timed out after \d+ milliseconds with \d+( out of \d+)? bytes received)"_s));
        QVERIFY2(timed_out.match(what_of(e)).hasMatch(), e.what());
    }
    // Far beyond the total time, and far short of the minutes that the trickle or the pages would take.
    QVERIFY2(clock.elapsed() < 20'000, qPrintable(QString::number(clock.elapsed())));
}

// `count` is an upper bound: with 10 the rows show which models are filtered out, and with the
// smaller numbers that the cut takes the newest of those that are left.
void TestTodaysServices::suggested_models_data() {
    QTest::addColumn<ModelListKind>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");

    // Of the twelve models that model_lists_data() expects, four have a shutdown date and four do
    // not chat, which leaves these four, newest first.
    QTest::newRow("openai: chat models not being retired")
        << ModelListKind::OpenAI << 10 << QStringList{u"gpt-6.1-sol"_s, u"gpt-6-luna"_s, u"gpt-5.2"_s, u"o3"_s};
    QTest::newRow("openai, the newest two")
        << ModelListKind::OpenAI << 2 << QStringList{u"gpt-6.1-sol"_s, u"gpt-6-luna"_s};
    QTest::newRow("anthropic") << ModelListKind::Anthropic << 10
                               << QStringList{u"claude-opus-5-6"_s,  u"claude-sonnet-5-6"_s, u"claude-sonnet-5-5"_s,
                                              u"claude-haiku-5-5"_s, u"claude-fable-5-1"_s,  u"claude-opus-5"_s,
                                              u"claude-sonnet-5"_s};
    QTest::newRow("anthropic, the newest three")
        << ModelListKind::Anthropic << 3
        << QStringList{u"claude-opus-5-6"_s, u"claude-sonnet-5-6"_s, u"claude-sonnet-5-5"_s};
    QTest::newRow("ollama") << ModelListKind::Ollama << 10
                            << QStringList{u"llama3.2:latest"_s, u"qwen3:8b"_s, u"mistral:latest"_s};
}

// What a writer is offered: the newest models that chat and stay.
void TestTodaysServices::suggested_models() {
    QFETCH(ModelListKind, kind);
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    ChatServices services;
    QStringList got;
    // The full qualification is needed: inside this class the plain name finds the test slot and
    // not the function under test.
    for (const auto& id : stovrin::providers::suggested_models(list_models(kind, KEY, services.base_url(), LIMITS),
                                                               std::size_t(count))) {
        got << QString::fromStdString(id);
    }
    QCOMPARE(got, expected);
}

// `start` is the service's own sentence behind the status. If `whole` is set nothing may follow
// it; otherwise `named` must and `unnamed` must not appear in the message. `requests` is 2 when
// the list was asked for, even if that failed.
void TestTodaysServices::missing_model_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("base_suffix");
    QTest::addColumn<bool>("list_fails"); // the list endpoint answers 500
    QTest::addColumn<QString>("start");   // of the message
    QTest::addColumn<bool>("whole");      // the message is `start` and nothing more
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("unnamed");
    QTest::addColumn<int>("requests");

    const QString anthropic = QStringLiteral("Anthropic (Claude)");
    const QString openai = QStringLiteral("OpenAI (GPT)");
    const QString compatible = QStringLiteral("OpenAI-Compatible");
    const QString ollama = QStringLiteral("Ollama (Local)");
    const QString retired_claude = QStringLiteral("HTTP 404: model: claude-sonnet-4-20250514");
    const QString gpt5 = QStringLiteral("HTTP 404: The model `gpt-5` has been deprecated, learn more here: "
                                        "https://platform.openai.com/docs/deprecations");
    const QString llama3 = QStringLiteral("HTTP 404: model 'llama3' not found");
    // Models that the OpenAI list contains but that cannot refine a text, so the message must not
    // offer them in place of the missing one.
    const QStringList not_chat{QStringLiteral("text-embedding-3-small"), QStringLiteral("tts-1"),
                               QStringLiteral("whisper-1"), QStringLiteral("dall-e-3")};
    const QStringList current_gpt{QStringLiteral("gpt-6.1-sol"), QStringLiteral("gpt-6-luna")};

    QTest::newRow("anthropic, retired id")
        << anthropic << "claude-sonnet-4-20250514" << QString() << false << retired_claude << false
        << QStringList{u"claude-sonnet-5-5"_s, u"claude-haiku-5-5"_s} << QStringList() << 2;
    QTest::newRow("openai, shut down") << openai << "gpt-5" << QString() << false << gpt5 << false << current_gpt
                                       << not_chat << 2;
    QTest::newRow("openai, never existed")
        << openai << "gpt-7-imagined" << QString() << false
        << QStringLiteral("HTTP 404: The model `gpt-7-imagined` does not exist or you do not have access to it.")
        << false << current_gpt << not_chat << 2;
    QTest::newRow("openai-compatible, shut down")
        << compatible << "gpt-4-turbo" << QString() << false
        << QStringLiteral("HTTP 404: The model `gpt-4-turbo` has been deprecated, learn more here: "
                          "https://platform.openai.com/docs/deprecations")
        << false << current_gpt << not_chat << 2;
    // The local server's message offers two things: the installed models, with their tags, and the
    // command that would install the one that was asked for.
    QTest::newRow("ollama, not installed")
        << ollama << "llama3" << QString() << false << llama3 << false
        << QStringList{u"llama3.2:latest"_s, u"qwen3:8b"_s, u"ollama pull llama3"_s} << QStringList() << 2;
    // When the list cannot be had, its error is dropped and the first error stands alone, without
    // a word about the list. The count of 2 shows that it was asked for all the same.
    QTest::newRow("anthropic, list fails") << anthropic << "claude-sonnet-4-20250514" << QString() << true
                                           << retired_claude << true << QStringList() << QStringList() << 2;
    QTest::newRow("openai, list fails") << openai << "gpt-5" << QString() << true << gpt5 << true << QStringList()
                                        << QStringList() << 2;
    QTest::newRow("ollama, list fails") << ollama << "llama3" << QString() << true << llama3 << true << QStringList()
                                        << QStringList() << 2;
    // A 404 of the server, not of the model: no list is asked for.
    QTest::newRow("openai-compatible, wrong path")
        << compatible << "gpt-6-luna" << QStringLiteral("/wrong") << false
        << QStringLiteral("HTTP 404: 404 page not found") << true << QStringList() << QStringList() << 1;
}

// A model that the service does not have: the service's message, then what the writer could use instead.
void TestTodaysServices::missing_model() {
    QFETCH(QString, provider);
    QFETCH(QString, model);
    QFETCH(QString, base_suffix);
    QFETCH(bool, list_fails);
    QFETCH(QString, start);
    QFETCH(bool, whole);
    QFETCH(QStringList, named);
    QFETCH(QStringList, unnamed);
    QFETCH(int, requests);
    ChatServices services;
    // Chats are posted and lists are fetched with GET, so the method is enough to make the list
    // fail while the chat still gets its 404 from the server.
    if (list_fails) {
        // The return type is spelled out because one branch returns nullopt and the other a Reply,
        // from which the compiler could not deduce a common type.
        services.set_override([](const Request& request) -> std::optional<Reply> {
            if (request.method != "GET") {
                return std::nullopt;
            }
            return Reply::json(R"({"error": {"message": "The list is down."}})", 500, "Internal Server Error");
        });
    }

    const std::string id = model.toStdString();
    const std::optional<std::string> base = services.base_url() + base_suffix.toStdString();
    try {
        const ChatReply reply = send_chat(provider.toStdString(), ChatRequest{.api_key = KEY,
                                                                              .model = id,
                                                                              .system_prompt = SYSTEM,
                                                                              .user_text = TEXT,
                                                                              .base_url = base,
                                                                              .limits = LIMITS});
        QFAIL(("no failure, reply: " + reply.text).c_str());
    } catch (const std::exception& e) {
        const QString what = what_of(e);
        if (whole) {
            QCOMPARE(what, start);
        } else {
            QVERIFY2(what.startsWith(start), e.what());
            // Beyond the right start, something has to have been added, so a row whose `named` is
            // empty by mistake cannot pass on the service's message alone.
            QVERIFY2(what.size() > start.size(), e.what());
        }
        for (const auto& name : named) {
            QVERIFY2(what.contains(name), e.what());
        }
        for (const auto& name : unnamed) {
            QVERIFY2(!what.contains(name), e.what());
        }
    }
    const auto sent = services.requests();
    QCOMPARE(sent.size(), std::size_t(requests));
    // The order counts: the chat goes first and the list is fetched only after it has failed, so a
    // call that works costs no extra request.
    QCOMPARE(QString::fromStdString(sent[0].method), QStringLiteral("POST"));
    if (requests > 1) {
        QCOMPARE(QString::fromStdString(sent[1].method), QStringLiteral("GET"));
    }
}

// The list named after a missing model is the service's of that moment, not one kept from before.
void TestTodaysServices::missing_model_list_fetched_anew() {
    ChatServices services;
    const std::string id = "claude-sonnet-4-20250514";
    const std::optional<std::string> base = services.base_url();
    // Sends the same chat each time it is called and gives back the error's text. If the chat were
    // to succeed it would give an empty string, which then fails the search for a model's name.
    const auto message = [&] {
        try {
            send_chat("Anthropic (Claude)", ChatRequest{.api_key = KEY,
                                                        .model = id,
                                                        .system_prompt = SYSTEM,
                                                        .user_text = TEXT,
                                                        .base_url = base,
                                                        .limits = LIMITS});
        } catch (const std::exception& e) {
            return what_of(e);
        }
        return QString();
    };

    const QString before = message();
    QVERIFY2(before.contains(QStringLiteral("claude-sonnet-5-5")), qPrintable(before));
    // Makes sure that the name is not there yet; without this the later check could pass for a
    // reason that has nothing to do with the new model.
    QVERIFY2(!before.contains(QStringLiteral("claude-sonnet-6")), qPrintable(before));
    services.put_model(Service::Anthropic,
                       {.id = "claude-sonnet-6", .display_name = "Claude Sonnet 6", .created = 1796000000});
    const QString after = message();
    QVERIFY2(after.contains(QStringLiteral("claude-sonnet-6")), qPrintable(after));
    // Two calls, each a chat and a list. Three requests would mean that the second message was
    // written from a kept list.
    QCOMPARE(services.requests().size(), std::size_t{4});
}

void TestTodaysServices::installed_models_in_the_message_data() {
    QTest::addColumn<int>("installed");
    QTest::addColumn<QString>("list"); // what the message says of them

    // The upper end is not included: names(0, 3) gives "model-0:latest, model-1:latest,
    // model-2:latest", the same ids that the test puts into its list.
    const auto names = [](int from, int to) {
        QStringList list;
        for (int i = from; i < to; ++i) {
            list << QStringLiteral("model-%1:latest").arg(i);
        }
        return list.join(u", "_s);
    };
    QTest::newRow("none") << 0 << u"No model is installed yet."_s;
    QTest::newRow("three") << 3 << u"Installed models: "_s + names(0, 3) + u"."_s;
    // Twenty is the most that is named, so this row still ends in a full stop; one more, in the
    // next row, keeps the same twenty names and adds ", and 1 more". The last row has 600000 - 20
    // = 599980 left over.
    QTest::newRow("twenty") << 20 << u"Installed models: "_s + names(0, 20) + u"."_s;
    QTest::newRow("twenty-one") << 21 << u"Installed models: "_s + names(0, 20) + u", and 1 more."_s;
    QTest::newRow("600,000") << 600'000 << u"Installed models: "_s + names(0, 20) + u", and 599980 more."_s;
}

// The box for a model missing on a local server names the installed models, at most as many as fit in a few lines,
// and how many more there are; the cloud services' list in the box is cut likewise.
void TestTodaysServices::installed_models_in_the_message() {
    // Calls the function that writes the message directly, since a list of 600,000 fetched through
    // list_models() would already have been cut.
    QFETCH(int, installed);
    QFETCH(QString, list);
    std::vector<ModelInfo> models(static_cast<std::size_t>(installed));
    for (int i = 0; i < installed; ++i) {
        models[std::size_t(i)].id = "model-" + std::to_string(i) + ":latest";
    }
    const std::string message = "HTTP 404: model 'llama3' not found";
    // Fixes the layout as well as the words: the service's message unchanged, a blank line, the
    // models, and the install command on a line of its own, which is there even when no model is
    // installed.
    QCOMPARE(QString::fromStdString(_with_model_list(message, ModelListKind::Ollama, "llama3", models)),
             QString::fromStdString(message) + u"\n\n"_s + list + u"\nTo install this one, run: ollama pull llama3"_s);
}

// Provides a main() with a core application and no GUI, so the tests run without a display. The
// .moc line after it is needed because a class with Q_OBJECT is declared in this .cpp; without it
// the slots' meta-object would be missing at link time.
QTEST_GUILESS_MAIN(TestTodaysServices)
#include "test_todays_services.moc"
