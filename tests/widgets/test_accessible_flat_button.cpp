// The flat button as assistive technology sees it: a named push button whose press action runs the command from
// the event loop and which reads as disabled while it ignores presses.
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/style_chip.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using stovrin::widgets::FlatButton;
using stovrin::widgets::StyleChip;

class TestAccessibleFlatButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { stovrin::widgets::install_accessibility(); }

    void identity_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("accent");
        QTest::newRow("accent with glyph") << QStringLiteral("Improve Prose") << QStringLiteral("\u2728") << true;
        QTest::newRow("plain with glyph") << QStringLiteral("Settings") << QStringLiteral("\u2699") << false;
        QTest::newRow("plain, no glyph") << QStringLiteral("Copy") << QString() << false;
    }

    // Named by its text alone, never by the glyph; one press action; no keyboard focus in any state.
    void identity() {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(bool, accent);
        QWidget parent;
        auto* button = new FlatButton(
            &parent, text, [] {}, accent, 120, 32, icon);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), text);
        QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        QVERIFY(!iface->state().focusable);
        QVERIFY(!iface->state().disabled);

        button->set_disabled(true);
        QVERIFY(iface->state().disabled);
        QVERIFY(!iface->state().focusable);
        button->set_disabled(false);
        QVERIFY(!iface->state().disabled);
    }

    void press_data() {
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("runs");
        QTest::newRow("press") << false << QAccessibleActionInterface::pressAction() << 1;
        QTest::newRow("press while disabled") << true << QAccessibleActionInterface::pressAction() << 0;
        QTest::newRow("another action") << false << QAccessibleActionInterface::toggleAction() << 0;
    }

    // The press action returns before the command runs; the command runs once from the event loop, as a pointer
    // press would run it, and not at all while the button is disabled.
    void press() {
        QFETCH(bool, disabled);
        QFETCH(QString, action);
        QFETCH(int, runs);
        QWidget parent;
        int ran = 0;
        auto* button = new FlatButton(&parent, QStringLiteral("Load"), [&ran] { ++ran; });
        button->set_disabled(disabled);
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(action);
        QCOMPARE(ran, 0);
        QCoreApplication::processEvents();
        QCOMPARE(ran, runs);
    }

    // A press queued just before its button goes away is dropped instead of reaching a destroyed button.
    void press_after_the_button_is_gone() {
        int ran = 0;
        auto parent = std::make_unique<QWidget>();
        auto* button = new FlatButton(parent.get(), QStringLiteral("Save"), [&ran] { ++ran; });
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        parent.reset();
        QCoreApplication::processEvents();
        QCOMPARE(ran, 0);
    }

    void shortcut_data() {
        QTest::addColumn<bool>("chip");
        QTest::addColumn<QString>("tooltip"); // the action's own tooltip; none for the one from its text
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QString>("shown"); // the control's tooltip
        QTest::addColumn<QString>("named"); // the key binding and accelerator text; empty for none
        const QKeySequence improve(Qt::CTRL | Qt::Key_Return);
        const QKeySequence alt_two(Qt::ALT | Qt::Key_2);
        QTest::newRow("button, no tooltip")
            << false << QString() << improve << QStringLiteral("Load (Ctrl+Return)") << QStringLiteral("Ctrl+Return");
        QTest::newRow("button, the action's tooltip")
            << false << QStringLiteral("Open a text file") << QKeySequence(Qt::CTRL | Qt::Key_Comma)
            << QStringLiteral("Open a text file (Ctrl+,)") << QStringLiteral("Ctrl+,");
        QTest::newRow("button, no key") << false << QStringLiteral("Open a text file") << QKeySequence()
                                        << QStringLiteral("Open a text file") << QString();
        QTest::newRow("chip, no tooltip")
            << true << QString() << alt_two << QStringLiteral("Minimalist (Alt+2)") << QStringLiteral("Alt+2");
        QTest::newRow("chip, the action's tooltip")
            << true << QStringLiteral("Spare prose") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)
            << QStringLiteral("Spare prose (Ctrl+Shift+C)") << QStringLiteral("Ctrl+Shift+C");
        QTest::newRow("chip, no key") << true << QString() << QKeySequence() << QStringLiteral("Minimalist")
                                      << QString();
    }

    // The key of the action that a control shows is named in its tooltip and reaches assistive technology as the
    // press action's one key binding and as the accelerator; a key set on the action afterwards replaces it there,
    // rather than adding to it.
    void shortcut() {
        QFETCH(bool, chip);
        QFETCH(QString, tooltip);
        QFETCH(QKeySequence, key);
        QFETCH(QString, shown);
        QFETCH(QString, named);
        QWidget parent;
        QAction action(chip ? QStringLiteral("Minimalist") : QStringLiteral("Load"));
        if (!tooltip.isNull()) {
            action.setToolTip(tooltip);
        }
        action.setShortcut(QKeySequence(Qt::ALT | Qt::Key_9));
        QWidget* control = nullptr;
        if (chip) {
            auto* style = new StyleChip(QStringLiteral("Minimalist"), &parent);
            style->set_action(&action);
            control = style;
        } else {
            control = new FlatButton(&parent, &action, {});
        }
        action.setShortcut(key);
        QCOMPARE(control->toolTip(), shown);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        QCOMPARE(iface->text(QAccessible::Accelerator), named);
        QCOMPARE(iface->text(QAccessible::Description), shown);
        const QStringList bindings =
            iface->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(bindings, named.isEmpty() ? QStringList() : QStringList{named});
        QCOMPARE(iface->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::toggleAction()),
                 QStringList());
        QVERIFY(!iface->state().focusable);
    }

    // The button offers the action that stops what it started as its second action, named by that action and
    // with its key, and names the key in its tooltip; the stop runs from the event loop, only while the action
    // is enabled, and a stop queued just before the button goes away is dropped.
    void stop_action() {
        QWidget parent;
        QAction improve(QStringLiteral("Improve Prose"));
        improve.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        QAction stop(QStringLiteral("Stop"));
        stop.setShortcut(QKeySequence(Qt::Key_Escape));
        int stops = 0;
        connect(&stop, &QAction::triggered, &parent, [&stops] { ++stops; });
        auto* button = new FlatButton(&parent, &improve, {});
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        QAccessibleActionInterface* actions = iface->actionInterface();
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        QCOMPARE(button->toolTip(), QStringLiteral("Improve Prose (Ctrl+Return)"));

        button->set_stop_action(&stop);
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), u"Stop"_s}));
        QCOMPARE(actions->keyBindingsForAction(u"Stop"_s), QStringList{u"Esc"_s});
        QCOMPARE(button->toolTip(), QStringLiteral("Improve Prose (Ctrl+Return); Esc stops it"));
        stop.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
        QCOMPARE(actions->keyBindingsForAction(u"Stop"_s), QStringList{u"Ctrl+."_s});
        QCOMPARE(button->toolTip(), QStringLiteral("Improve Prose (Ctrl+Return); Ctrl+. stops it"));

        actions->doAction(u"Stop"_s);
        QCOMPARE(stops, 0);
        QCoreApplication::processEvents();
        QCOMPARE(stops, 1);
        stop.setEnabled(false);
        actions->doAction(u"Stop"_s);
        QCoreApplication::processEvents();
        QCOMPARE(stops, 1);
        // Offered still, as the key is named still: only what it does waits for something to stop.
        QCOMPARE(actions->actionNames().size(), 2);

        stop.setEnabled(true);
        actions->doAction(u"Stop"_s);
        delete button;
        QCoreApplication::processEvents();
        QCOMPARE(stops, 1);
    }

    // The label, the name and the tooltip follow the action's text while it has no tooltip of its own.
    void label_follows_the_action() {
        QWidget parent;
        QAction action(QStringLiteral("Save"));
        action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        auto* button = new FlatButton(&parent, &action, {.icon_text = QStringLiteral("\U0001F4BE")});
        action.setText(QStringLiteral("Save as"));
        QCOMPARE(button->text(), QStringLiteral("Save as"));
        QCOMPARE(button->icon(), QStringLiteral("\U0001F4BE"));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Save as"));
        QCOMPARE(button->toolTip(), QStringLiteral("Save as (Ctrl+S)"));
    }

    // The name follows the label when the button is redrawn with another text.
    void name_follows_text() {
        QWidget parent;
        auto* button = new FlatButton(&parent, QStringLiteral("Save"));
        button->_draw(QStringLiteral("Saved"), QStringLiteral("\U0001F4BE"));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Saved"));
    }
};

QTEST_MAIN(TestAccessibleFlatButton)
#include "test_accessible_flat_button.moc"
