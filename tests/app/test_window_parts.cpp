/*
 * Runs three parts of the window, the style bar, the settings panel and the text actions, without
 * a main window around them. A test slot makes a bare parent widget, calls the part's build
 * methods on it, then drives the part through its methods and signals and reads back its public
 * members. Settings live in a temporary directory and an in-memory key store, and file dialogs are
 * replaced by lambdas that return a chosen path. Build steps come before selecting, filling or
 * loading, since those act on widgets the build creates. Tests share no state, so they can run in
 * any order.
 */
#include "app/document_actions.h"
#include "app/settings_panel.h"
#include "app/style_bar.h"
#include "app/style_catalogue.h"
#include "settings/settings_record.h"
#include "support/memory_key_store.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace stovrin;
using stovrin::widgets::Theme;

namespace {

// Keeps "nothing saved" apart from "saved but empty", which a plain string could not: with present
// false the text is dropped and nullopt comes back, while an empty text with present true gives an
// optional holding an empty string.
std::optional<std::string> opt(const QString& text, bool present) {
    return present ? std::optional(text.toStdString()) : std::nullopt;
}

// The chips that show the highlighted look, by name.
QStringList highlighted(const StyleBar& bar) {
    // Background and border must both match, so a chip that is merely hovered, or half restyled,
    // is not listed. The tests expect at most one name, so the iteration order of the chips does
    // not matter to them.
    QStringList names;
    for (const auto& [name, chip] : bar.chips) {
        if (chip->background() == Theme::name(Theme::ACCENT_DIM) &&
            chip->border_color() == Theme::name(Theme::ACCENT)) {
            names << name;
        }
    }
    return names;
}

// One status report of the text actions.
struct Status {
    // Both fields own their text. The status signal passes the colour as a const char*, and
    // storing it as a QString makes later comparisons go by content and not by pointer.
    QString text;
    QString color;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it supplies the rows for the slot with the same name before the suffix, which reads them with
// QFETCH by column name and type.
class TestWindowParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- The style bar, built on a bare parent.

    void style_bar_starts_from_the_saved_style_data() {
        // The rows separate three outcomes: no saved style falls back to Literary Fiction, a saved
        // name is kept as it stands, and a chip lights up only when the catalogue has that name.
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("lit");
        QTest::addColumn<bool>("custom_shown");
        QTest::newRow("nothing saved") << false << QString() << QStringLiteral("Literary Fiction")
                                       << QStringList{QStringLiteral("Literary Fiction")} << false;
        QTest::newRow("a catalogue style") << true << QStringLiteral("Romance") << QStringLiteral("Romance")
                                           << QStringList{QStringLiteral("Romance")} << false;
        QTest::newRow("custom") << true << QStringLiteral("Custom") << QStringLiteral("Custom")
                                << QStringList{QStringLiteral("Custom")} << true;
        QTest::newRow("a style the catalogue lacks")
            << true << QStringLiteral("Haiku") << QStringLiteral("Haiku") << QStringList() << false;
        // A saved empty style must not turn into the default: current stays empty and no chip is
        // lit, unlike the first row, where nothing was saved at all.
        QTest::newRow("empty") << true << QString() << QString() << QStringList() << false;
    }

    void style_bar_starts_from_the_saved_style() {
        QFETCH(bool, saved);
        QFETCH(QString, style);
        QFETCH(QString, current);
        QFETCH(QStringList, lit);
        QFETCH(bool, custom_shown);
        QWidget parent;
        StyleBar bar;
        bar.build_bar(&parent, opt(style, saved));
        bar.build_custom_frame(&parent, std::nullopt);
        QCOMPARE(bar.current, current);
        // One chip per catalogue entry, whatever was saved; an unknown style such as Haiku adds no
        // chip of its own.
        QCOMPARE(bar.chips.size(), STYLES.size());
        QCOMPARE(highlighted(bar), lit);
        // The frame starts hidden even when the saved style is Custom; the sync call below is what
        // reveals it. isHidden is used because the parent is never shown, so isVisible would be
        // false in both states.
        QVERIFY(bar.custom_frame->isHidden());
        bar.sync_custom_frame();
        QCOMPARE(!bar.custom_frame->isHidden(), custom_shown);
    }

    void custom_frame_keeps_the_saved_prompt_data() {
        // Nothing saved and an empty prompt both end as an empty field. The last row has a line
        // break, which must survive unchanged.
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("nothing saved") << false << QString();
        QTest::newRow("empty") << true << QString();
        QTest::newRow("an instruction") << true << QStringLiteral("Keep it short.\nNo adverbs.");
    }

    void custom_frame_keeps_the_saved_prompt() {
        QFETCH(bool, saved);
        QFETCH(QString, prompt);
        QWidget parent;
        StyleBar bar;
        bar.build_bar(&parent, std::nullopt);
        bar.build_custom_frame(&parent, opt(prompt, saved));
        QCOMPARE(bar.custom_prompt->text(), prompt);
    }

    void chip_press_selects_its_style() {
        QWidget parent;
        StyleBar bar;
        bar.build_bar(&parent, std::nullopt);
        bar.build_custom_frame(&parent, std::nullopt);
        // The spy is attached after the build, so it counts just what the two presses cause.
        QSignalSpy selected(&bar, &StyleBar::style_selected);
        // The chip's signal is emitted directly, which tests the bar's reaction without a mouse
        // event or a visible window. No sync call follows, so the press itself has to bring up the
        // custom frame.
        Q_EMIT bar.chips.at(QStringLiteral("Custom"))->pressed();
        QCOMPARE(bar.current, QStringLiteral("Custom"));
        QCOMPARE(highlighted(bar), QStringList{QStringLiteral("Custom")});
        QVERIFY(!bar.custom_frame->isHidden());
        // Leaving Custom has to undo all of the first press: the old chip loses its highlight and
        // the frame hides again.
        Q_EMIT bar.chips.at(QStringLiteral("Minimalist"))->pressed();
        QCOMPARE(bar.current, QStringLiteral("Minimalist"));
        QCOMPARE(highlighted(bar), QStringList{QStringLiteral("Minimalist")});
        QVERIFY(bar.custom_frame->isHidden());
        // One announcement per press. The size is checked before indexing, because QCOMPARE
        // returns from the slot on failure and so guards the lines below.
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected[0][0].toString(), QStringLiteral("Custom"));
        QCOMPARE(selected[1][0].toString(), QStringLiteral("Minimalist"));
    }

    void chip_hover_and_leave() {
        QWidget parent;
        StyleBar bar;
        // No custom frame is built here, so hovering must work without one.
        bar.build_bar(&parent, std::string("Romance"));
        widgets::StyleChip* current = bar.chips.at(QStringLiteral("Romance"));
        widgets::StyleChip* other = bar.chips.at(QStringLiteral("Minimalist"));
        Q_EMIT other->entered();
        QCOMPARE(other->background(), Theme::name(Theme::BG_HOVER));
        Q_EMIT other->left();
        QCOMPARE(other->background(), Theme::name(Theme::BG_CARD));
        // The selected chip takes the same hover background as the others but must return to its
        // accent on leaving, not to the card colour. A leave handler that reset chips alike would
        // lose the highlight.
        Q_EMIT current->entered();
        QCOMPARE(current->background(), Theme::name(Theme::BG_HOVER));
        Q_EMIT current->left();
        QCOMPARE(current->background(), Theme::name(Theme::ACCENT_DIM));
        QCOMPARE(bar.current, QStringLiteral("Romance"));
    }

    void system_prompt_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QString>("prompt");
        const QString fallback = QString::fromUtf8(FALLBACK_PROMPT);
        // The dereference needs Minimalist to be in the catalogue. The instruction is filled in to
        // show that it has no effect unless the style is Custom.
        QTest::newRow("catalogue style") << QStringLiteral("Minimalist") << QStringLiteral("ignored")
                                         << *style_prompt(QStringLiteral("Minimalist"));
        QTest::newRow("custom, stripped")
            << QStringLiteral("Custom") << QStringLiteral("  \n Be brief. \n") << QStringLiteral("Be brief.");
        // White space strips to nothing, so this counts as no instruction and gives the fallback,
        // just like the empty row below.
        QTest::newRow("custom, blank") << QStringLiteral("Custom") << QStringLiteral(" \t\n ") << fallback;
        QTest::newRow("custom, empty") << QStringLiteral("Custom") << QString() << fallback;
        QTest::newRow("style the catalogue lacks") << QStringLiteral("Haiku") << QStringLiteral("x") << fallback;
        // Style names match exactly: lower-case "custom" is an unknown style, so its instruction
        // is passed over and the fallback is used.
        QTest::newRow("case differs") << QStringLiteral("custom") << QStringLiteral("Be brief.") << fallback;
    }

    void system_prompt() {
        QFETCH(QString, style);
        QFETCH(QString, instruction);
        QFETCH(QString, prompt);
        QWidget parent;
        StyleBar bar;
        bar.build_bar(&parent, std::nullopt);
        bar.build_custom_frame(&parent, std::nullopt);
        // Some rows select a name that has no chip, such as Haiku, so select must accept unknown
        // names.
        bar.select(style);
        bar.custom_prompt->set_text(instruction);
        QCOMPARE(bar.system_prompt(), prompt);
    }

    // --- The settings panel, on a record of its own.

    void panel_starts_shown_without_keys_data() {
        QTest::addColumn<bool>("keys");
        QTest::newRow("no key kept") << false;
        QTest::newRow("a key kept") << true;
    }

    void panel_starts_shown_without_keys() {
        QFETCH(bool, keys);
        QTemporaryDir dir;
        settings::MemoryKeyStore store;
        if (keys) {
            // The key goes in before the record loads and the panel is filled, so that it is there
            // when the panel's starting state is settled.
            store.set_entry("openai", "sk-kept");
        }
        settings::SettingsRecord record(dir.filePath(QStringLiteral("config.json")), store);
        record.load_config();
        QWidget parent;
        SettingsPanel panel(record);
        panel.build_toggle(&parent);
        panel.build(&parent);
        panel.fill_keys();
        // The test never sets visible itself; it passes on the value the panel holds after
        // fill_keys. With a key kept that is false and the slot hides, without one it is true and
        // the slot shows.
        panel.show_panel(panel.visible);
        QCOMPARE(panel.visible, !keys);
        QCOMPARE(panel.slot->isHidden(), keys);
    }

    // Hiding announces itself while the panel still stands; showing does not.
    void toggle_announces_the_hide() {
        QTemporaryDir dir;
        settings::MemoryKeyStore store;
        settings::SettingsRecord record(dir.filePath(QStringLiteral("config.json")), store);
        QWidget parent;
        SettingsPanel panel(record);
        panel.build_toggle(&parent);
        panel.build(&parent);
        panel.fill_keys();
        // Forces the shown state, so the first toggle is sure to be a hide.
        panel.show_panel(true);
        // A list records two things at once: its length is the number of announcements, and its
        // values tell whether the slot was already hidden at each. A single false means one
        // announcement, made before hiding.
        QList<bool> hidden_at_announce;
        QObject::connect(&panel, &SettingsPanel::about_to_hide, &panel,
                         [&] { hidden_at_announce << panel.slot->isHidden(); });
        panel.toggle_button->press();
        QCOMPARE(hidden_at_announce, QList<bool>{false});
        QVERIFY(!panel.visible);
        QVERIFY(panel.slot->isHidden());
        panel.toggle();
        QCOMPARE(hidden_at_announce, QList<bool>{false});
        QVERIFY(panel.visible);
        QVERIFY(!panel.slot->isHidden());
    }

    // Switching provider keeps what was typed for the outgoing one and brings back what the incoming one had.
    void provider_switch_stashes_and_fills() {
        QTemporaryDir dir;
        settings::MemoryKeyStore store;
        settings::SettingsRecord record(dir.filePath(QStringLiteral("config.json")), store);
        record.load_config();
        QWidget parent;
        SettingsPanel panel(record);
        // The toggle button is not built in this test; switching providers has to work without it.
        panel.build(&parent);
        panel.fill_keys();
        // With no config file in the fresh directory, these are the defaults the record and panel
        // start from.
        QCOMPARE(panel.provider, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(panel.provider_combo->count(), 4);
        QCOMPARE(panel.model_entry->get_value(), QStringLiteral("claude-sonnet-5-5"));
        panel.model_entry->set_value(QStringLiteral("claude-x"));
        panel.apikey_entry->set_value(QStringLiteral("sk-ant"));
        panel.baseurl_entry->set_value(QStringLiteral("http://127.0.0.1:9"));

        // The index is passed straight to the handler, as the combo box would do: 2 is Ollama and
        // 0 is Anthropic.
        panel.on_provider_change(2);
        QCOMPARE(panel.provider, QStringLiteral("Ollama (Local)"));
        QCOMPARE(QString::fromStdString(record.provider()), QStringLiteral("Ollama (Local)"));
        // Nothing was entered for Ollama, so it shows its default model and empty fields. Values
        // left over from Anthropic here would mean one provider's key could be used for another.
        QCOMPARE(panel.model_entry->get_value(), QStringLiteral("llama3"));
        QCOMPARE(panel.apikey_entry->get_value(), QString());
        QCOMPARE(panel.baseurl_entry->get_value(), QString());

        panel.on_provider_change(0);
        QCOMPARE(panel.provider, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(panel.model_entry->get_value(), QStringLiteral("claude-x"));
        QCOMPARE(panel.apikey_entry->get_value(), QStringLiteral("sk-ant"));
        QCOMPARE(panel.baseurl_entry->get_value(), QStringLiteral("http://127.0.0.1:9"));
        // Nothing reaches the file or the store on a switch.
        QVERIFY(!QFile::exists(record.CONFIG_PATH));
        QVERIFY(store.writes().empty());
    }

    // --- The text actions, with their dialogs answered here.

    void empty_output_is_not_copied_or_saved_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("status");
        QTest::newRow("copy, empty") << false << QString() << QStringLiteral("Nothing to copy yet");
        QTest::newRow("copy, blank") << false << QStringLiteral(" \n\t") << QStringLiteral("Nothing to copy yet");
        QTest::newRow("save, empty") << true << QString() << QStringLiteral("Nothing to save yet");
        QTest::newRow("save, blank") << true << QStringLiteral("\n \n") << QStringLiteral("Nothing to save yet");
    }

    void empty_output_is_not_copied_or_saved() {
        QFETCH(bool, save);
        QFETCH(QString, output);
        QFETCH(QString, status);
        QWidget parent;
        int dialogs = 0;
        // Returns a path rather than a cancel, so that dialogs staying at 0 shows the emptiness
        // check comes before any dialog opens.
        const auto dialog = [&](QWidget*, const QString&, const DialogStart&) {
            ++dialogs;
            return QStringLiteral("/nonexistent/out.txt");
        };
        DocumentActions actions(&parent, dialog, dialog);
        actions.build_panes(&parent);
        QList<Status> reported;
        QObject::connect(&actions, &DocumentActions::status, &actions, [&](const QString& text, const char* color) {
            reported.append({text, QString::fromLatin1(color)});
        });
        actions.output_text->set_text(output);
        save ? actions.save_output() : actions.copy_output();
        // Exactly one report, in the dim colour and not the error colour: having no output is a
        // hint to the user, not a failure.
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported[0].text, status);
        QCOMPARE(reported[0].color, QString::fromLatin1(Theme::FG_DIM));
        QCOMPARE(dialogs, 0);
    }

    void load_and_save_through_the_dialogs() {
        QTemporaryDir dir;
        const QString in_path = dir.filePath(QStringLiteral("draft.md"));
        {
            // The inner block destroys the QFile, which flushes and closes it before the load
            // reads the path. Opening without the Text flag writes the bytes exactly as given, CR
            // LF included.
            QFile file(in_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("one two\r\nthree");
        }
        QWidget parent;
        QList<QWidget*> dialog_parents;
        QString next_name;
        // Captures next_name by reference, so assigning it later decides the next dialog's answer.
        // It starts empty, which stands for a cancelled dialog.
        const auto dialog = [&](QWidget* owner, const QString&, const DialogStart&) {
            dialog_parents << owner;
            return next_name;
        };
        DocumentActions actions(&parent, dialog, dialog);
        actions.build_panes(&parent);
        QCOMPARE(actions.word_count, QStringLiteral("0 words"));
        QList<Status> reported;
        QObject::connect(&actions, &DocumentActions::status, &actions, [&](const QString& text, const char* color) {
            reported.append({text, QString::fromLatin1(color)});
        });

        // A cancelled dialog changes nothing and says nothing.
        actions.load_file();
        QCOMPARE(reported.size(), 0);
        QCOMPARE(actions.input_text->text(), QString());

        next_name = in_path;
        actions.load_file();
        // CR LF arrives in the pane as a single line break, and the count follows the load: "one
        // two" and "three" make 3 words.
        QCOMPARE(actions.input_text->text(), QStringLiteral("one two\nthree"));
        QCOMPARE(actions.word_count, QStringLiteral("3 words"));
        QCOMPARE(actions.word_count_label->text(), QStringLiteral("3 words"));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported[0].text, QStringLiteral("\U0001F4C2  Loaded draft.md"));
        QCOMPARE(reported[0].color, QString::fromLatin1(Theme::SUCCESS));

        // A file that cannot be read is reported with its name and the reason, in the error colour (and on
        // standard error); the pane keeps its text.
        next_name = dir.filePath(QStringLiteral("missing.txt"));
        actions.load_file();
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported[1].text, QStringLiteral("\u274C  Cannot load missing.txt \u2014 No such file or directory"));
        QCOMPARE(reported[1].color, QString::fromLatin1(Theme::ERROR));
        QCOMPARE(actions.input_text->text(), QStringLiteral("one two\nthree"));

        next_name = dir.filePath(QStringLiteral("refined.txt"));
        // Saving strips the outer spaces and adds no final line break, so the file read back below
        // holds just the 8 bytes of "Refined.".
        actions.output_text->set_text(QStringLiteral("  Refined.  "));
        actions.save_output();
        QCOMPARE(reported.size(), 3);
        QCOMPARE(reported[2].text, QStringLiteral("\U0001F4BE  Saved to refined.txt"));
        QFile saved(next_name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("Refined."));
        // Four dialogs opened, for the cancelled load, the good load, the missing file and the
        // save, each owned by the window given to the constructor. The extra parentheses keep the
        // macro from splitting the list at its commas.
        QCOMPARE(dialog_parents, (QList<QWidget*>{&parent, &parent, &parent, &parent}));
    }
};

// Supplies main with a QApplication, which must exist before any widget is created, and runs the
// slots.
QTEST_MAIN(TestWindowParts)
#include "test_window_parts.moc"
