#include "providers/provider_catalogue.h"
#include "support/https_trap.h"
#include "support/local_server.h"

#include <QTest>

using namespace stovrin::providers;
using stovrin::test::HttpsTrap;
using stovrin::test::LocalServer;
using stovrin::test::Reply;

class TestProviderCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_in_selector_order();
    void lookups_data();
    void lookups();
    void default_provider_is_the_first_row();
    void stored_key_ids_follow_the_rows();
    void clients_by_row();
    void unknown_name_sends_nothing_data();
    void unknown_name_sends_nothing();
    void compatible_without_base_url_sends_nothing_data();
    void compatible_without_base_url_sends_nothing();
};

// The order is part of the check: the first name is also what default_provider() returns.
void TestProviderCatalogue::names_in_selector_order() {
    const std::vector<std::string> expected{"Anthropic (Claude)", "OpenAI (GPT)", "Ollama (Local)",
                                            "OpenAI-Compatible"};
    QCOMPARE(provider_names(), expected);
}

void TestProviderCatalogue::lookups_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("key_id");
    QTest::addColumn<QString>("legacy_key_id");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("key_needed");
    QTest::addColumn<bool>("base_url_needed");

    const auto row = [](const char* tag, const char* name, bool known, const char* key, const char* legacy,
                        const char* model, bool key_needed, bool base_url_needed) {
        QTest::newRow(tag) << QString::fromUtf8(name) << known << QString::fromUtf8(key) << QString::fromUtf8(legacy)
                           << QString::fromUtf8(model) << key_needed << base_url_needed;
    };
    row("anthropic", "Anthropic (Claude)", true, "anthropic", "anthropic", "claude-sonnet-5-5", true, false);
    row("openai", "OpenAI (GPT)", true, "openai", "openai", "gpt-6-luna", true, false);
    row("ollama", "Ollama (Local)", true, "ollama", "ollama", "llama3", false, false);
    // A service of the writer's choosing, with no default to fall back on.
    row("compatible", "OpenAI-Compatible", true, "custom", "custom", "your-model-id", true, true);
    // Names from a settings file that the catalogue does not hold: every lookup has its own fallback.
    row("unknown", "Mistral", false, "unknown", "anthropic", "", false, false);
    row("empty", "", false, "unknown", "anthropic", "", false, false);
    row("case differs", "openai (gpt)", false, "unknown", "anthropic", "", false, false);
    row("trailing space", "Ollama (Local) ", false, "unknown", "anthropic", "", false, false);
    row("key id is not a name", "anthropic", false, "unknown", "anthropic", "", false, false);
}

void TestProviderCatalogue::lookups() {
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(QString, key_id);
    QFETCH(QString, legacy_key_id);
    QFETCH(QString, model);
    QFETCH(bool, key_needed);
    QFETCH(bool, base_url_needed);
    const std::string n = name.toStdString();
    const ProviderInfo* row = find_provider(n);
    QCOMPARE(row != nullptr, known);
    if (row) {
        QCOMPARE(row->name, std::string_view(n));
    }
    QCOMPARE(QString::fromStdString(key_id_for(n)), key_id);
    QCOMPARE(QString::fromStdString(legacy_key_id_for(n)), legacy_key_id);
    QCOMPARE(QString::fromStdString(default_model_for(n)), model);
    QCOMPARE(needs_key(n), key_needed);
    QCOMPARE(needs_base_url(n), base_url_needed);
}

void TestProviderCatalogue::default_provider_is_the_first_row() {
    QCOMPARE(default_provider(), std::string("Anthropic (Claude)"));
    // Compares addresses: find_provider() has to hand out the row in PROVIDERS itself, not a copy
    // of it.
    QVERIFY(find_provider(default_provider()) == &PROVIDERS.front());
}

void TestProviderCatalogue::stored_key_ids_follow_the_rows() {
    // The ids of the rows in their order, then "unknown", the id that key_id_for() gives to names
    // without a row.
    const std::vector<std::string> expected{"anthropic", "openai", "ollama", "custom", "unknown"};
    QCOMPARE(stored_key_ids(), expected);
}

// Each row has a client of its own. The two OpenAI rows speak the same protocol: given a base URL, each sends the
// same request there, byte for byte; only OpenAI-Compatible's refuses to go anywhere without one.
void TestProviderCatalogue::clients_by_row() {
    const auto client = [](const char* name) {
        const ProviderInfo* row = find_provider(name);
        return row ? row->client : nullptr;
    };
    for (const ProviderInfo& row : PROVIDERS) {
        QVERIFY2(row.client != nullptr, row.name.data());
    }
    QVERIFY(client("Anthropic (Claude)") != client("OpenAI (GPT)"));
    QVERIFY(client("Ollama (Local)") != client("OpenAI (GPT)"));
    QVERIFY(client("Ollama (Local)") != client("Anthropic (Claude)"));

    LocalServer server([](const stovrin::test::Request&) {
        return Reply::json(R"({"choices": [{"message": {"content": "Refined."}}]})");
    });
    const std::string key = "sk-test", model = "m", system = "s", text = "t";
    const std::optional<std::string> base_url = server.base_url();
    const ChatRequest request{key, model, system, text, base_url, ClientLimits{std::chrono::seconds(5)}};
    QCOMPARE(send_chat("OpenAI (GPT)", request).text, std::string("Refined."));
    QCOMPARE(send_chat("OpenAI-Compatible", request).text, std::string("Refined."));
    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t{2});
    QCOMPARE(requests[1].raw, requests[0].raw);
}

void TestProviderCatalogue::unknown_name_sends_nothing_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << QStringLiteral("Mistral");
    QTest::newRow("empty") << QString();
    QTest::newRow("case differs") << QStringLiteral("openai (gpt)");
    // This is the key id of a row whose display name is "Ollama (Local)", so it must not select
    // that row.
    QTest::newRow("key id is not a name") << QStringLiteral("ollama");
}

// A base URL that no client accepts: a name with a row would throw before connecting, one without gets the reply.
void TestProviderCatalogue::unknown_name_sends_nothing() {
    QFETCH(QString, name);
    const std::string key = "sk-test", model = "m", system = "s", text = "t";
    const std::optional<std::string> base_url = std::string("no-scheme.invalid");
    const ChatRequest request{key, model, system, text, base_url, std::nullopt};
    // The extra parentheses are needed because the preprocessor does not see braces as grouping:
    // the comma inside ChatReply{...} would otherwise split the macro's arguments.
    QCOMPARE(send_chat(name.toStdString(), request), (ChatReply{"Unknown provider.", false}));
    // The counterpart that gives the check above its meaning: with the very same request, each
    // name that has a row throws.
    for (const ProviderInfo& row : PROVIDERS) {
        QVERIFY_THROWS_EXCEPTION(std::exception, send_chat(row.name, request));
    }
}

void TestProviderCatalogue::compatible_without_base_url_sends_nothing_data() {
    QTest::addColumn<bool>("given"); // a base URL is given, empty
    QTest::addColumn<int>("way");    // 0 send_chat, 1 the row's own client, 2 fetch_models

    for (const bool given : {false, true}) {
        const char* base = given ? "empty base URL" : "no base URL";
        QTest::addRow("chat, %s", base) << given << 0;
        QTest::addRow("the row's client, %s", base) << given << 1;
        QTest::addRow("model list, %s", base) << given << 2;
    }
}

// OpenAI-Compatible names no service of its own. Without a base URL, neither a chat request nor the model list goes
// anywhere, OpenAI's service least of all: the key in the entry was meant for the service the writer has not named
// yet. The trap stands in for the world and would see a request to api.openai.com; OpenAI's own row, which has that
// service, shows that it does.
void TestProviderCatalogue::compatible_without_base_url_sends_nothing() {
    QFETCH(bool, given);
    QFETCH(int, way);
    LocalServer world([](const stovrin::test::Request&) { return Reply::json("", 403, "Forbidden"); });
    const HttpsTrap trap(world);
    const std::string key = "sk-for-another-service", model = "their-model", system = "s", text = "t";
    const std::optional<std::string> base_url = given ? std::optional<std::string>("") : std::nullopt;
    const ChatRequest request{key, model, system, text, base_url, ClientLimits{std::chrono::seconds(5)}};
    const ModelSource source{.provider = "OpenAI-Compatible", .api_key = key, .base_url = base_url};

    switch (way) {
    case 0:
        try {
            send_chat("OpenAI-Compatible", request);
            QFAIL("no failure");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromStdString(e.what()),
                     QStringLiteral("OpenAI-Compatible has no service of its own: enter the base URL of the service "
                                    "in Settings."));
        }
        break;
    case 1:
        QVERIFY_THROWS_EXCEPTION(std::exception, find_provider("OpenAI-Compatible")->client(request));
        break;
    default:
        QCOMPARE(fetch_models(source), std::nullopt);
        break;
    }
    // Each call above has ended its exchange, if it made one, before it returned.
    QCOMPARE(world.connections(), std::size_t{0});

    if (way == 2) {
        QVERIFY(fetch_models({.provider = "OpenAI (GPT)", .api_key = key, .base_url = base_url}) == std::nullopt);
    } else {
        QVERIFY_THROWS_EXCEPTION(std::exception, send_chat("OpenAI (GPT)", request));
    }
    QVERIFY(world.wait_for_requests(1, std::chrono::seconds(5)));
    QCOMPARE(HttpsTrap::target(world.requests().at(0)), std::string("api.openai.com:443"));
}

QTEST_APPLESS_MAIN(TestProviderCatalogue)
#include "test_provider_catalogue.moc"
