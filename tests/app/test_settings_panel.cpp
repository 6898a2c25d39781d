/*
 * Builds the whole window for each test and checks how the settings panel moves values between its
 * entries, the config in memory, the settings file and the key store. A test seeds the file or the
 * store before f.build(), because the window takes its starting values from them. Typed values go
 * into the config record when pick() switches the provider; they reach the file and the store when
 * hiding the panel, or a press of Improve, saves. The tests then compare the three entries as one
 * value, or read the file back with saved().
 */
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <nlohmann/json.hpp>

#include <optional>

using namespace stovrin;
using stovrin::test::WindowFixture;

namespace {

// JSON text written with single quotes, to keep the fixtures readable.
QByteArray j(const char* text) {
    // Every single quote is replaced, so a fixture value cannot hold an apostrophe: {'style': 7}
    // becomes {"style": 7}.
    return QByteArray(text).replace('\'', '"');
}

// Call this after a save has written the file: parse() throws on text that is not JSON, an empty
// file included. The ordered type keeps the members in file order, which
// settings_survive_a_restart() compares.
nlohmann::ordered_json saved(const WindowFixture& f) {
    return nlohmann::ordered_json::parse(f.read_config().toStdString());
}

// While it lives, the home folder is `path`: where the status texts shorten a path to "~".
class HomeAt final {
public:
    // The initializer reads the old HOME before the body overwrites it. The environment belongs to
    // the whole process, so a changed HOME would otherwise reach the tests that run later.
    explicit HomeAt(const QString& path) : _saved(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(path)); }
    ~HomeAt() { qputenv("HOME", _saved); }
    // A copy would put HOME back a second time, at the end of its own life.
    Q_DISABLE_COPY_MOVE(HomeAt)

private:
    QByteArray _saved;
};

// Picks a provider in the selector as the user does.
void pick(StovrinApp& app, const QString& name) {
    // findText() gives -1 for a name the selector lacks. QVERIFY then marks the test as failed and
    // leaves this helper, while the calling test goes on.
    const int index = app.provider_combo->findText(name);
    QVERIFY(index >= 0);
    app.provider_combo->setCurrentIndex(index);
    // Qt sends activated() for a choice made by the user, not for setCurrentIndex(), so it is
    // emitted by hand. It also goes out when the index is already current, which
    // picking_the_same_provider_rereads_its_values() relies on.
    Q_EMIT app.provider_combo->activated(index);
}

// The three entries as one value, so that one QCOMPARE checks them together and a failure prints
// all of them, not just the first that differs.
struct Entries {
    QString model, key, url;
    bool operator==(const Entries&) const = default;
};

// The braces fill Entries by position, so the order here has to stay model, key, url. All three
// are strings, and the compiler would not notice a swap.
Entries entries(StovrinApp& app) {
    return {app.model_entry->get_value(), app.apikey_entry->get_value(), app.baseurl_entry->get_value()};
}

} // namespace

namespace QTest {
// QCOMPARE looks for this specialization in namespace QTest, and it has to be declared before the
// first comparison of Entries. The arg() call with three values fills them in one pass, so a "%1"
// inside a typed value is not replaced again.
template <> char* toString(const Entries& e) {
    return QTest::toString(QStringLiteral("model=%1 key=%2 url=%3").arg(e.model, e.key, e.url));
}
} // namespace QTest

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row.
class TestSettingsPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One key entry for any provider is enough to hide the panel at the start: it need not belong
    // to the selected provider, and in the file's "keys" even an empty value counts.
    void panel_starts_hidden_exactly_when_a_key_is_stored_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("store_entry");
        QTest::addColumn<bool>("shown");
        QTest::newRow("nothing stored") << QByteArray() << QString() << true;
        QTest::newRow("key in the store") << QByteArray() << QStringLiteral("openai") << false;
        QTest::newRow("empty legacy key entry counts") << j("{'keys': {'anthropic': ''}}") << QString() << false;
        QTest::newRow("key of another provider")
            << j("{'provider': 'OpenAI (GPT)'}") << QStringLiteral("unknown") << false;
    }

    void panel_starts_hidden_exactly_when_a_key_is_stored() {
        QFETCH(QByteArray, file);
        QFETCH(QString, store_entry);
        QFETCH(bool, shown);
        WindowFixture f;
        // An empty column means that the file or the store entry is left out. Both are written
        // before build(), which decides whether the panel starts hidden.
        if (!file.isEmpty()) {
            f.write_config(file);
        }
        if (!store_entry.isEmpty()) {
            f.store.set_entry(store_entry.toStdString(), "sk-stored");
        }
        StovrinApp& app = f.build();
        QCOMPARE(app.settings_visible, shown);
        // isHidden() reads the widget's own flag, so it works although the window is not on
        // screen; isVisible() would be false in every row.
        QCOMPARE(app._settings_slot->isHidden(), !shown);
    }

    void saved_values_fill_the_panel() {
        WindowFixture f;
        // The maps in the file go by a short name such as "openai", while "provider" holds the
        // name shown in the selector. The model and the base URL come from the file, the key from
        // the store.
        f.write_config(j("{'base_urls': {'openai': 'http://127.0.0.1:9'}, 'provider': 'OpenAI (GPT)', "
                         "'models': {'openai': 'gpt-x'}}"));
        f.store.set_entry("openai", "sk-openai");
        StovrinApp& app = f.build();
        QCOMPARE(app.provider_var, QStringLiteral("OpenAI (GPT)"));
        QCOMPARE(app.provider_combo->currentText(), QStringLiteral("OpenAI (GPT)"));
        QCOMPARE(entries(app),
                 (Entries{QStringLiteral("gpt-x"), QStringLiteral("sk-openai"), QStringLiteral("http://127.0.0.1:9")}));
        // The key entry masks a stored key from the start.
        QCOMPARE(app.apikey_entry->displayText(), QString(9, QChar(0x2022)));
    }

    void unknown_provider_uses_the_unknown_slot() {
        WindowFixture f;
        f.write_config(j("{'provider': 'Mystery AI', 'base_urls': {'unknown': 'http://u'}}"));
        StovrinApp& app = f.build();
        // The selector has no item for this name, so it can show it as its placeholder alone. The
        // name is still kept as the provider.
        QCOMPARE(app.provider_combo->placeholderText(), QStringLiteral("Mystery AI"));
        QCOMPARE(entries(app), (Entries{QString(), QString(), QStringLiteral("http://u")}));
        // These two are typed while the unknown provider is current, so the switch below has to
        // file them under "unknown" and not under the provider switched to.
        app.model_entry->set_value(QStringLiteral("mystery-1"));
        app.apikey_entry->set_value(QStringLiteral("k-unknown"));
        pick(app, QStringLiteral("Ollama (Local)"));
        // No model was saved for this provider, so its default fills the entry. The key and the
        // URL are empty, which shows that the old provider's values do not carry over.
        QCOMPARE(entries(app), (Entries{QStringLiteral("llama3"), QString(), QString()}));
        const auto& config = app.config().config;
        QCOMPARE(config["models"]["unknown"].get<std::string>(), std::string("mystery-1"));
        // The typed key is held in the config in memory after a switch. A later save moves it to
        // the store and keeps it out of the file, as hiding_saves_and_showing_does_not() checks.
        QCOMPARE(config["keys"]["unknown"].get<std::string>(), std::string("k-unknown"));
        QCOMPARE(config["base_urls"]["unknown"].get<std::string>(), std::string("http://u"));
        QCOMPARE(config["provider"].get<std::string>(), std::string("Ollama (Local)"));
    }

    void switching_providers_stashes_and_restores() {
        WindowFixture f;
        StovrinApp& app = f.build();
        // With no settings file the window starts on Anthropic, so the first switch files these
        // two values under that provider.
        app.apikey_entry->set_value(QStringLiteral("sk-ant"));
        app.baseurl_entry->set_value(QStringLiteral("http://proxy.local/"));
        pick(app, QStringLiteral("OpenAI-Compatible"));
        QCOMPARE(entries(app), (Entries{QStringLiteral("your-model-id"), QString(), QString()}));
        app.model_entry->set_value(QStringLiteral("local-7b"));
        pick(app, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(entries(app), (Entries{QStringLiteral("claude-sonnet-5-5"), QStringLiteral("sk-ant"),
                                        QStringLiteral("http://proxy.local/")}));
        // An emptied key entry never deletes the stored key.
        app.apikey_entry->set_value(QString());
        pick(app, QStringLiteral("OpenAI-Compatible"));
        // The typed model has replaced the default "your-model-id" for this provider, although it
        // was filed only in memory.
        QCOMPARE(app.model_entry->get_value(), QStringLiteral("local-7b"));
        pick(app, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(app.apikey_entry->get_value(), QStringLiteral("sk-ant"));
        // Nothing reaches the file or the store until a save.
        QVERIFY(!QFile::exists(f.config_file()));
        QVERIFY(f.store.writes().empty());
    }

    void picking_the_same_provider_rereads_its_values() {
        WindowFixture f;
        f.write_config(j("{'provider': 'OpenAI (GPT)', 'models': {'openai': 'gpt-saved'}, "
                         "'base_urls': {'openai': 'http://saved'}}"));
        f.store.set_entry("openai", "sk-saved");
        StovrinApp& app = f.build();
        // Emptying all three entries separates two rules in one pick: an empty model or key is not
        // filed, while an empty base URL is a valid choice and removes its record.
        app.model_entry->set_value(QString());
        app.apikey_entry->set_value(QString());
        app.baseurl_entry->set_value(QString());
        pick(app, QStringLiteral("OpenAI (GPT)"));
        // The emptied model and key come back; the emptied base URL stays empty and is gone from the record.
        QCOMPARE(entries(app), (Entries{QStringLiteral("gpt-saved"), QStringLiteral("sk-saved"), QString()}));
        QVERIFY(!app.config().config["base_urls"].contains("openai"));
        // A pick files the entries before it reads the record, even for the same provider. In the
        // other order "gpt-saved" would come back and the typed model would be lost.
        app.model_entry->set_value(QStringLiteral("typed"));
        pick(app, QStringLiteral("OpenAI (GPT)"));
        QCOMPARE(app.model_entry->get_value(), QStringLiteral("typed"));
    }

    void hiding_saves_and_showing_does_not() {
        WindowFixture f;
        StovrinApp& app = f.build();
        // The trailing space is there on purpose: the key has to reach the store exactly as typed,
        // without trimming.
        app.apikey_entry->set_value(QStringLiteral("sk-typed "));
        app.baseurl_entry->set_value(QStringLiteral("http://base"));
        // No key is stored, so the panel starts open and this first press hides it, which saves.
        app.settings_toggle->press();
        QVERIFY(!app.settings_visible);
        QVERIFY(app._settings_slot->isHidden());
        const QByteArray first = f.read_config();
        QVERIFY(!first.isEmpty());
        QVERIFY(!first.contains("sk-typed")); // the key goes to the store, never the file
        QCOMPARE(f.store.entries().at("anthropic"), std::string("sk-typed "));
        QVERIFY(!first.endsWith('\n'));
        QCOMPARE(saved(f)["base_urls"]["anthropic"].get<std::string>(), std::string("http://base"));

        // With the file gone, a save made by the next press would show itself by creating it
        // again.
        QVERIFY(QFile::remove(f.config_file()));
        app.settings_toggle->press();
        QVERIFY(app.settings_visible);
        QVERIFY(!app._settings_slot->isHidden());
        QVERIFY(!QFile::exists(f.config_file())); // showing saved nothing
        // The panel's entries kept what was typed.
        QCOMPARE(app.apikey_entry->get_value(), QStringLiteral("sk-typed "));
    }

    void missing_model_reveals_the_panel_without_saving() {
        WindowFixture f;
        // A stored key makes the panel start hidden, so that revealing it is a change the test can
        // see.
        f.store.set_entry("anthropic", "sk-stored");
        StovrinApp& app = f.build();
        QVERIFY(!app.settings_visible);
        app.model_entry->set_value(QString());
        // With a key stored and text to refine, the empty model is the one thing Improve can
        // object to.
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QVERIFY(app.settings_visible);
        QVERIFY(!app._settings_slot->isHidden());
        QVERIFY(!QFile::exists(f.config_file()));
        // The panel is back above the style bar.
        auto* layout = app.main->layout();
        // The position matters as well as the flag: a panel shown again at the end of the layout
        // would also pass the isHidden() check.
        QCOMPARE(layout->itemAt(0)->widget(), app._settings_slot);
        QCOMPARE(layout->itemAt(1)->widget(), app.style_bar);
    }

    // What a save has to tell the writer takes the status line, in the warning colour, once: the next save with
    // nothing new to tell leaves the status line as it is. The save before a refinement tells it in place of the
    // running status.
    void save_notice_takes_the_status_line_once_data() {
        QTest::addColumn<QByteArray>("file"); // the settings file at the start; none when null
        QTest::addColumn<int>("instruction"); // the letters of a custom instruction typed before the save
        QTest::addColumn<bool>("at_improve"); // the save is the one before a refinement, else hiding the panel
        QTest::addColumn<QString>("notice");
        const QString too_long = QStringLiteral("\u26A0  Settings not saved: the custom instruction is too long");
        const QString keys = QStringLiteral(
            "\u26A0  Your old settings file, kept as ~/.stovrin_config.json.bak, holds API keys in clear text");
        // The text breaks off after 'style': and so does not parse, yet the key before it can
        // still be read. This is what makes the kept copy worth a warning.
        const QByteArray refused = j("{'keys': {'openai': 'sk-old'}, 'style': ");
        QTest::newRow("an instruction past the file's limit, hiding the panel")
            << QByteArray() << 1100000 << false << too_long;
        QTest::newRow("an instruction past the file's limit, at Improve")
            << QByteArray() << 1100000 << true << too_long;
        QTest::newRow("a refused file holding keys, hiding the panel") << refused << 0 << false << keys;
        QTest::newRow("a refused file holding keys, at Improve") << refused << 0 << true << keys;
    }

    void save_notice_takes_the_status_line_once() {
        QFETCH(QByteArray, file);
        QFETCH(int, instruction);
        QFETCH(bool, at_improve);
        QFETCH(QString, notice);
        WindowFixture f;
        // The notice shortens the path to "~", so HOME has to be the fixture's folder when the
        // save writes it. Being declared after f, this object restores HOME before the fixture is
        // destroyed.
        const HomeAt home(f.dir.path());
        if (!file.isNull()) {
            f.write_config(file);
        }
        // A ready reply stands in for the provider, so a refinement ends without any network.
        f.send = [](const refine::RefinementRequest&) { return providers::ChatReply{"Refined."}; };
        StovrinApp& app = f.build();
        // The key in a refused file does not count as stored, so the panel is open in every row
        // and the first press of the toggle hides it.
        QVERIFY(app.settings_visible);
        if (instruction > 0) {
            app._select_style(QStringLiteral("Custom"));
            app.custom_prompt->set_text(QString(instruction, u'x'));
        }
        // The key and the text let Improve get past its own checks to the save and the refinement.
        app.apikey_entry->set_value(QStringLiteral("sk-typed"));
        app.input_text->set_text(QStringLiteral("Some words."));
        const auto save = [&] {
            if (at_improve) {
                app.improve_btn->press();
                return;
            }
            // Hiding the panel saves; showing it saves nothing.
            if (!app.settings_visible) {
                // After the first save the panel is hidden, so the second one takes two presses:
                // one shows the panel without saving, the next hides it and saves.
                app.settings_toggle->press();
            }
            app.settings_toggle->press();
        };
        save();
        // Compared straight after the save. At Improve the notice stands only until the refinement
        // ends, which the wait below allows up to ten seconds.
        QCOMPARE(app.status_var, notice);
        QCOMPARE(app.status_color, widgets::Theme::name(widgets::Theme::WARNING));
        QCOMPARE(app.status_label->accessibleDescription(), notice);
        if (at_improve) {
            QTRY_COMPARE_WITH_TIMEOUT(app.status_var, QStringLiteral("\u2705  Done \u2014 prose refined!"), 10000);
        }

        // A marker text shows whether the second save touches the status line. The instruction is
        // still too long in those rows, but it has been told once, so "earlier" stays, or the
        // running status takes its place at Improve.
        app._set_status(QStringLiteral("earlier"));
        save();
        QCOMPARE(app.status_var,
                 at_improve ? QStringLiteral("\u23F3  Refining your prose\u2026") : QStringLiteral("earlier"));
        // Waiting for the end keeps the refinement from still running when the window is
        // destroyed.
        if (at_improve) {
            QTRY_COMPARE_WITH_TIMEOUT(app.status_var, QStringLiteral("\u2705  Done \u2014 prose refined!"), 10000);
        }
    }

    // While the credential store cannot keep a key, the panel says, in one line in the warning colour, that the key
    // is kept until the program closes, and why; a save whose write to the store fails says it in the status line
    // too. A store that keeps keys shows no line.
    void key_kept_only_for_the_run_data() {
        QTest::addColumn<int>("reach");
        QTest::addColumn<bool>("fail_writes");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<QString>("at_start"); // the panel's line; empty: hidden
        QTest::addColumn<QString>("after_save");
        const QString no_bus = QStringLiteral("\u26A0  Your API key is kept only until Stovrin closes: there is no "
                                              "D-Bus session to reach a credential store");
        const QString no_answer =
            QStringLiteral("\u26A0  Your API key is kept only until Stovrin closes: no credential store answered");
        const QString not_saved = QStringLiteral(
            "\u26A0  Your API key is kept only until Stovrin closes: the credential store did not save it");
        using Reach = settings::KeyStore::Reach;
        QTest::newRow("a store that keeps keys") << int(Reach::Keeps) << false << false << QString() << QString();
        QTest::newRow("no session bus") << int(Reach::NoSessionBus) << true << false << no_bus << no_bus;
        QTest::newRow("no store answers") << int(Reach::NoAnswer) << true << true << no_answer << no_answer;
        // The store can be reached, so the panel has no reason for a line at the start; the
        // refusal is known once a write has failed.
        QTest::newRow("a store that refuses the write") << int(Reach::Keeps) << true << false << QString() << not_saved;
        QTest::newRow("a store that refuses the write later")
            << int(Reach::Keeps) << true << true << QString() << not_saved;
    }

    void key_kept_only_for_the_run() {
        QFETCH(int, reach);
        QFETCH(bool, fail_writes);
        QFETCH(bool, deferred);
        QFETCH(QString, at_start);
        QFETCH(QString, after_save);
        WindowFixture f;
        // The store is set up before build(), because the panel's line at the start already
        // depends on whether a store can be reached.
        f.store.set_reach(settings::KeyStore::Reach(reach));
        f.store.set_fail_writes(fail_writes);
        f.store.set_deferred(deferred);
        StovrinApp& app = f.build();
        // Looks the line up by its text. A label that is hidden but still holds the text gives
        // "(hidden) ..." and so fails against an empty string: a line that goes has to lose its
        // text too.
        const auto shown = [&]() -> QString {
            for (QLabel* label : app.settings_panel->findChildren<QLabel*>()) {
                if (label->text().contains(QStringLiteral("kept only until"))) {
                    return label->isHidden() ? QStringLiteral("(hidden) ") + label->text() : label->text();
                }
            }
            return QString();
        };
        QCOMPARE(shown(), at_start);

        app.apikey_entry->set_value(QStringLiteral("sk-typed"));
        app.settings_toggle->press();
        // A deferred store may report its failure after the press has returned, so the status is
        // waited for. In the row without a failure the save has nothing to tell and "Ready" stays.
        QTRY_COMPARE(app.status_var, after_save.isEmpty() ? QStringLiteral("Ready") : after_save);
        if (!after_save.isEmpty()) {
            QCOMPARE(app.status_color, widgets::Theme::name(widgets::Theme::WARNING));
        }
        // Showing the panel saves nothing, so the line compared next comes from the save before
        // it.
        app.settings_toggle->press();
        QCOMPARE(shown(), after_save);

        // A store that takes the next write again keeps the key: the line goes.
        if (reach == int(settings::KeyStore::Reach::Keeps) && fail_writes) {
            // The typed key has not changed since the failed write, so the line can go only if
            // this save sends the key to the store again.
            f.store.set_fail_writes(false);
            app.settings_toggle->press();
            // Lets a deferred write finish first; QTRY_COMPARE then runs the event loop until its
            // result has reached the panel.
            f.store.wait_for_writes(std::chrono::seconds(5));
            QTRY_COMPARE(shown(), QString());
        }
    }

    void settings_survive_a_restart() {
        WindowFixture f;
        {
            StovrinApp& app = f.build();
            pick(app, QStringLiteral("Ollama (Local)"));
            app.model_entry->set_value(QStringLiteral("mistral"));
            app.baseurl_entry->set_value(QStringLiteral("http://127.0.0.1:11500"));
            app._select_style(QStringLiteral("Custom"));
            app.custom_prompt->set_text(QStringLiteral("  Make it rhyme.  "));
            app.settings_toggle->press();
            // Destroys the first window, so that the second can know nothing but what was saved.
            // The reference app dangles from here on, which is why it lives in a block of its own.
            f.app.reset();
        }
        const auto file = saved(f);
        std::vector<std::string> members;
        for (const auto& [name, value] : file.items()) {
            members.push_back(name);
        }
        // A provider switch before the first save brings "models" and "provider" in first.
        QCOMPARE(members,
                 (std::vector<std::string>{"models", "provider", "base_urls", "model", "style", "custom_prompt"}));
        // The instruction is trimmed when it is saved, unlike a key, which keeps its spaces.
        QCOMPARE(file["custom_prompt"].get<std::string>(), std::string("Make it rhyme."));

        StovrinApp& app = f.build();
        QCOMPARE(app.provider_var, QStringLiteral("Ollama (Local)"));
        QCOMPARE(entries(app),
                 (Entries{QStringLiteral("mistral"), QString(), QStringLiteral("http://127.0.0.1:11500")}));
        QCOMPARE(app.style_var, QStringLiteral("Custom"));
        QVERIFY(!app.custom_frame->isHidden());
        QCOMPARE(app.custom_prompt->text(), QStringLiteral("Make it rhyme."));
        QVERIFY(app.settings_visible); // no key stored
    }
};

// Makes the application object and runs the slots. The .moc include has to follow, since a class
// with Q_OBJECT defined in a source file needs its generated code compiled in that same file.
QTEST_MAIN(TestSettingsPanel)
#include "test_settings_panel.moc"
