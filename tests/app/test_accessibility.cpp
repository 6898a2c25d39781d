// The window as assistive technology walks it: every control found by role and name in the accessible tree,
// the chip of the current style checked, the press actions working through the window's own handlers, and the
// status line readable.
#include "app/style_catalogue.h"
#include "support/window_fixture.h"
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QTest>

using namespace stovrin;
using stovrin::test::WindowFixture;
using stovrin::widgets::ProseEdit;

namespace {

// Every interface below `root` in the accessible tree, depth first.
QList<QAccessibleInterface*> tree(QAccessibleInterface* root) {
    QList<QAccessibleInterface*> all;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child != nullptr) {
            all << child << tree(child);
        }
    }
    return all;
}

QList<QAccessibleInterface*> with_role(StovrinApp& app, QAccessible::Role role) {
    QList<QAccessibleInterface*> found;
    for (QAccessibleInterface* iface : tree(QAccessible::queryAccessibleInterface(app.root))) {
        if (iface->role() == role) {
            found << iface;
        }
    }
    return found;
}

QAccessibleInterface* named(StovrinApp& app, QAccessible::Role role, const QString& name) {
    for (QAccessibleInterface* iface : with_role(app, role)) {
        if (iface->text(QAccessible::Name) == name) {
            return iface;
        }
    }
    return nullptr;
}

QStringList names_of(const QList<QAccessibleInterface*>& ifaces) {
    QStringList names;
    for (QAccessibleInterface* iface : ifaces) {
        names << iface->text(QAccessible::Name);
    }
    return names;
}

QStringList checked_chips(StovrinApp& app) {
    QStringList names;
    for (QAccessibleInterface* iface : with_role(app, QAccessible::Button)) {
        if (iface->state().checked) {
            names << iface->text(QAccessible::Name);
        }
    }
    return names;
}

void press(QAccessibleInterface* iface) {
    QVERIFY(iface != nullptr);
    QVERIFY(iface->actionInterface() != nullptr);
    QCOMPARE(iface->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

QStringList order_of(const char* names) {
    return QString::fromLatin1(names).split(QLatin1Char(','));
}

QStringList style_names() {
    QStringList names;
    for (const StyleEntry& style : STYLES) {
        names << QString::fromUtf8(style.name);
    }
    return names;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { widgets::install_accessibility(); }

    // The push buttons in window order: the five flat buttons and the nine chips, none taking keyboard focus;
    // the chips checkable and the buttons not.
    void push_buttons() {
        WindowFixture f;
        StovrinApp& app = f.build();
        const QList<QAccessibleInterface*> buttons = with_role(app, QAccessible::Button);
        QStringList expected{QStringLiteral("Settings")};
        expected << style_names() << QStringLiteral("Improve Prose") << QStringLiteral("Load") << QStringLiteral("Save")
                 << QStringLiteral("Copy");
        QCOMPARE(names_of(buttons), expected);
        for (QAccessibleInterface* button : buttons) {
            const QString name = button->text(QAccessible::Name);
            QVERIFY2(!button->state().focusable, qPrintable(name));
            QCOMPARE(button->state().checkable, style_names().contains(name));
            QVERIFY2(button->actionInterface() != nullptr, qPrintable(name));
            // Improve Prose alone can also stop what it started.
            QStringList actions{QAccessibleActionInterface::pressAction()};
            if (name == QStringLiteral("Improve Prose")) {
                actions << QStringLiteral("Stop");
            }
            QCOMPARE(button->actionInterface()->actionNames(), actions);
        }
    }

    // Entries and text panes carry the names of their labels.
    void text_controls_are_named() {
        WindowFixture f;
        StovrinApp& app = f.build();
        const QStringList names = names_of(with_role(app, QAccessible::EditableText));
        for (const char* name : {"Model", "API Key", "Base URL", "Custom instruction", "YOUR TEXT", "REFINED TEXT"}) {
            QVERIFY2(names.contains(QString::fromUtf8(name)), name);
        }
        QVERIFY(named(app, QAccessible::ComboBox, QStringLiteral("Anthropic (Claude)")) != nullptr);
    }

    // Each settings control is labelled by the label it stands under, as the labelled-by relation that screen
    // readers speak; on Linux Qt names a combo box by its choice, so for the selector the relation is the label.
    void settings_controls_are_labelled_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("label");
        QTest::newRow("provider") << QStringLiteral("provider") << QStringLiteral("Provider");
        QTest::newRow("model") << QStringLiteral("model") << QStringLiteral("Model");
        QTest::newRow("key") << QStringLiteral("key") << QStringLiteral("API Key");
        QTest::newRow("base URL") << QStringLiteral("url")
                                  << QStringLiteral("Base URL  (optional \u2014 for custom endpoints)");
    }

    void settings_controls_are_labelled() {
        QFETCH(QString, control);
        QFETCH(QString, label);
        WindowFixture f;
        StovrinApp& app = f.build();
        const std::map<QString, QWidget*> controls{{QStringLiteral("provider"), app.provider_combo},
                                                   {QStringLiteral("model"), app.model_entry},
                                                   {QStringLiteral("key"), app.apikey_entry},
                                                   {QStringLiteral("url"), app.baseurl_entry}};
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(controls.at(control));
        QStringList labels;
        for (const auto& [target, relation] : iface->relations(QAccessible::Label)) {
            labels << target->text(QAccessible::Name);
        }
        QCOMPARE(labels, QStringList{label});
    }

    // The selector reads its choice as its value and its text; the key entry reads empty under its placeholder.
    void settings_values_at_start() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QAccessibleInterface* selector = QAccessible::queryAccessibleInterface(app.provider_combo);
        QCOMPARE(selector->text(QAccessible::Value), QStringLiteral("Anthropic (Claude)"));
        QVERIFY(selector->textInterface() != nullptr);
        QCOMPARE(selector->textInterface()->text(0, selector->textInterface()->characterCount()),
                 QStringLiteral("Anthropic (Claude)"));
        QAccessibleInterface* key = QAccessible::queryAccessibleInterface(app.apikey_entry);
        QVERIFY(app.apikey_entry->_showing_placeholder);
        QCOMPARE(key->text(QAccessible::Value), QString());
        QCOMPARE(key->textInterface()->characterCount(), 0);
        QCOMPARE(key->text(QAccessible::Description), QStringLiteral("sk-... or your key here"));
    }

    // From the provider selector, the keyboard walks the controls in reading order: Tab where it moves the focus,
    // Ctrl+Tab out of the text areas, whose Tab types a tab; past the last it comes round to the first.
    void focus_walks_in_reading_order_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("settings_shown");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("settings shown") << QByteArray() << true
                                        << order_of("provider,model,key,url,input,output,provider");
        QTest::newRow("custom style") << QByteArray(R"({"style": "Custom"})") << true
                                      << order_of("provider,model,key,url,custom,input,output,provider");
        QTest::newRow("settings hidden") << QByteArray(R"({"style": "Custom"})") << false
                                         << order_of("custom,input,output,custom");
    }

    void focus_walks_in_reading_order() {
        QFETCH(QByteArray, config);
        QFETCH(bool, settings_shown);
        QFETCH(QStringList, order);
        WindowFixture f;
        if (!config.isEmpty()) {
            f.write_config(config);
        }
        StovrinApp& app = f.build();
        if (app.settings_visible != settings_shown) {
            app.toggle_settings();
        }
        const std::map<QWidget*, QString> names{
            {app.provider_combo, QStringLiteral("provider")}, {app.model_entry, QStringLiteral("model")},
            {app.apikey_entry, QStringLiteral("key")},        {app.baseurl_entry, QStringLiteral("url")},
            {app.custom_prompt, QStringLiteral("custom")},    {app.input_text, QStringLiteral("input")},
            {app.output_text, QStringLiteral("output")}};
        f.root.show();
        QApplication::setActiveWindow(&f.root);
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        QWidget* first = nullptr;
        for (const auto& [widget, name] : names) {
            if (name == order.first()) {
                first = widget;
            }
        }
        first->setFocus();
        QTRY_VERIFY(first->hasFocus());
        QStringList walked{order.first()};
        for (qsizetype i = 1; i < order.size(); ++i) {
            QWidget* current = QApplication::focusWidget();
            const bool text_area = qobject_cast<ProseEdit*>(current) != nullptr;
            const QString before = text_area ? static_cast<ProseEdit*>(current)->text() : QString();
            QTest::keyClick(current, Qt::Key_Tab, text_area ? Qt::ControlModifier : Qt::NoModifier);
            if (text_area) {
                QCOMPARE(static_cast<ProseEdit*>(current)->text(), before);
            }
            const auto found = names.find(QApplication::focusWidget());
            walked << (found != names.end() ? found->second : QStringLiteral("(other)"));
        }
        QCOMPARE(walked, order);
    }

    // At start the keyboard is in the input pane, whatever the window shows: what the writer types first is text,
    // never a change of a setting (in the provider selector, "O" would pick Ollama and the space open its list).
    void focus_at_start_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("fresh home, settings shown") << QByteArray();
        QTest::newRow("key kept, settings hidden") << QByteArray(R"({"keys": {"anthropic": "sk-kept"}})");
        QTest::newRow("custom style, settings shown") << QByteArray(R"({"style": "Custom"})");
        QTest::newRow("custom style, settings hidden")
            << QByteArray(R"({"style": "Custom", "keys": {"anthropic": "sk-kept"}})");
        QTest::newRow("Ollama, no key needed") << QByteArray(R"j({"provider": "Ollama (Local)"})j");
    }

    void focus_at_start() {
        QFETCH(QByteArray, config);
        WindowFixture f;
        if (!config.isEmpty()) {
            f.write_config(config);
        }
        StovrinApp& app = f.build();
        const QString provider = app.provider_var;
        const int provider_index = app.provider_combo->currentIndex();
        f.root.show();
        QApplication::setActiveWindow(&f.root);
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        QTRY_COMPARE(QApplication::focusWidget(), app.input_text);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Once upon"));
        QCOMPARE(app.input_text->text(), QStringLiteral("Once upon"));
        QCOMPARE(app.provider_var, provider);
        QCOMPARE(app.provider_combo->currentIndex(), provider_index);
        QVERIFY(!app.provider_combo->view()->isVisible());
    }

    void checked_chip_at_start_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("no settings") << QByteArray() << QStringList{QStringLiteral("Literary Fiction")};
        QTest::newRow("saved style") << QByteArray(R"({"style": "Romance"})") << QStringList{QStringLiteral("Romance")};
        QTest::newRow("saved Custom") << QByteArray(R"({"style": "Custom"})") << QStringList{QStringLiteral("Custom")};
        QTest::newRow("style not in the catalogue") << QByteArray(R"({"style": "Noir"})") << QStringList{};
    }

    void checked_chip_at_start() {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, checked);
        WindowFixture f;
        if (!config.isEmpty()) {
            f.write_config(config);
        }
        StovrinApp& app = f.build();
        QCOMPARE(checked_chips(app), checked);
    }

    // A chip's press action goes through the same handler as a pointer press: it runs from the event loop, makes
    // the style current, moves the checked state and shows or hides the custom prompt box.
    void chip_press_selects_the_style() {
        WindowFixture f;
        StovrinApp& app = f.build();
        press(named(app, QAccessible::Button, QStringLiteral("Custom")));
        QCOMPARE(app.style_var, QStringLiteral("Literary Fiction"));
        QCoreApplication::processEvents();
        QCOMPARE(app.style_var, QStringLiteral("Custom"));
        QCOMPARE(checked_chips(app), QStringList{QStringLiteral("Custom")});
        QVERIFY(!app.custom_frame->isHidden());

        press(named(app, QAccessible::Button, QStringLiteral("Dark & Gothic")));
        QCoreApplication::processEvents();
        QCOMPARE(checked_chips(app), QStringList{QStringLiteral("Dark & Gothic")});
        QVERIFY(app.custom_frame->isHidden());
        QVERIFY(app.style_buttons.at(QStringLiteral("Dark & Gothic"))->is_current());
        QVERIFY(!app.style_buttons.at(QStringLiteral("Custom"))->is_current());
    }

    // The buttons' press actions reach the window's handlers; a handler that opens a modal dialog does so only
    // once the event loop runs, after the accessibility call has returned.
    void button_presses_reach_the_handlers() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QAccessibleInterface* status = named(app, QAccessible::Notification, QStringLiteral("Ready"));
        QVERIFY(status != nullptr);
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("Ready"));

        press(named(app, QAccessible::Button, QStringLiteral("Improve Prose")));
        QCoreApplication::processEvents();
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("\u26A0  Paste some text first"));

        press(named(app, QAccessible::Button, QStringLiteral("Load")));
        QCOMPARE(f.dialogs_opened, 0);
        QCoreApplication::processEvents();
        QCOMPARE(f.dialogs_opened, 1);

        app.output_text->set_text(QStringLiteral(" "));
        press(named(app, QAccessible::Button, QStringLiteral("Copy")));
        QCoreApplication::processEvents();
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("Nothing to copy yet"));

        QVERIFY(app.settings_visible);
        press(named(app, QAccessible::Button, QStringLiteral("Settings")));
        QCoreApplication::processEvents();
        QVERIFY(!app.settings_visible);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
