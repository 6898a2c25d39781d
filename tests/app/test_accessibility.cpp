// The window as assistive technology walks it: every control found by role and name in the accessible tree,
// the chip of the current style checked, the press actions working through the window's own handlers, and the
// status line readable.
#include "app/style_catalogue.h"
#include "support/window_fixture.h"
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

using namespace stovrin;
using stovrin::test::WindowFixture;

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
    QCOMPARE(iface->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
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
            QCOMPARE(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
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

        app.output_text->setPlainText(QStringLiteral(" "));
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
