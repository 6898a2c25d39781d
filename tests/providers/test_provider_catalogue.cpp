/*
 * Pins down the provider catalogue as the rest of the program sees it: the order and names of its
 * rows, what each lookup gives for a name, and which client a row leads to. Lookups go by the
 * exact display name, and a name without a row gets a fallback, not an error. The last test sends
 * a request that makes each catalogued client throw, so that a plain reply for an unknown name
 * shows that no client was reached.
 */
#include "providers/provider_catalogue.h"

#include <QTest>

using namespace stovrin::providers;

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

    // The values are streamed in the order of the addColumn() calls above, which QTest matches by
    // position and type. A new column needs its place in both.
    const auto row = [](const char* tag, const char* name, bool known, const char* key, const char* legacy,
                        const char* model, bool key_needed) {
        QTest::newRow(tag) << QString::fromUtf8(name) << known << QString::fromUtf8(key) << QString::fromUtf8(legacy)
                           << QString::fromUtf8(model) << key_needed;
    };
    row("anthropic", "Anthropic (Claude)", true, "anthropic", "anthropic", "claude-sonnet-5-5", true);
    row("openai", "OpenAI (GPT)", true, "openai", "openai", "gpt-6-luna", true);
    row("ollama", "Ollama (Local)", true, "ollama", "ollama", "llama3", false);
    // The stored id of this row is "custom" and has nothing in common with its display name, so an
    // id cannot be derived from the name.
    row("compatible", "OpenAI-Compatible", true, "custom", "custom", "your-model-id", true);
    // Names from a settings file that the catalogue does not hold: every lookup has its own fallback.
    row("unknown", "Mistral", false, "unknown", "anthropic", "", false);
    // For a missing row the key id falls back to "unknown" but the legacy id to "anthropic", the
    // model is empty and no key is asked for.
    row("empty", "", false, "unknown", "anthropic", "", false);
    row("case differs", "openai (gpt)", false, "unknown", "anthropic", "", false);
    // The comparison is exact: a trailing space, or a difference of case as in the row before, is
    // enough to miss.
    row("trailing space", "Ollama (Local) ", false, "unknown", "anthropic", "", false);
    row("key id is not a name", "anthropic", false, "unknown", "anthropic", "", false);
}

void TestProviderCatalogue::lookups() {
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(QString, key_id);
    QFETCH(QString, legacy_key_id);
    QFETCH(QString, model);
    QFETCH(bool, key_needed);
    const std::string n = name.toStdString();
    const ProviderInfo* row = find_provider(n);
    QCOMPARE(row != nullptr, known);
    // find_provider() returns null for a name without a row, so the row may be read only inside
    // this check.
    if (row) {
        QCOMPARE(row->name, std::string_view(n));
    }
    QCOMPARE(QString::fromStdString(key_id_for(n)), key_id);
    QCOMPARE(QString::fromStdString(legacy_key_id_for(n)), legacy_key_id);
    QCOMPARE(QString::fromStdString(default_model_for(n)), model);
    QCOMPARE(needs_key(n), key_needed);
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

// Both OpenAI rows speak the same protocol; the other two each have a client of their own.
void TestProviderCatalogue::clients_by_row() {
    // Gives null for a name without a row. The loop below separately makes sure that no catalogued
    // row has a null client.
    const auto client = [](const char* name) {
        const ProviderInfo* row = find_provider(name);
        return row ? row->client : nullptr;
    };
    for (const ProviderInfo& row : PROVIDERS) {
        QVERIFY2(row.client != nullptr, row.name.data());
    }
    QVERIFY(client("OpenAI (GPT)") == client("OpenAI-Compatible"));
    QVERIFY(client("Anthropic (Claude)") != client("OpenAI (GPT)"));
    QVERIFY(client("Ollama (Local)") != client("OpenAI (GPT)"));
    QVERIFY(client("Ollama (Local)") != client("Anthropic (Claude)"));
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

QTEST_APPLESS_MAIN(TestProviderCatalogue)
#include "test_provider_catalogue.moc"
