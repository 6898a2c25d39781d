// The flat button as assistive technology sees it: a named push button whose press action runs the command from
// the event loop and which reads as disabled while it ignores presses.
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/style_chip.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <memory>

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
        QTest::addColumn<QString>("tooltip"); // the control's own tooltip before the key is set
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QString>("shown"); // the tooltip afterwards
        QTest::addColumn<QString>("named"); // the key binding and accelerator text; empty for none
        const QKeySequence improve(Qt::CTRL | Qt::Key_Return);
        const QKeySequence alt_two(Qt::ALT | Qt::Key_2);
        QTest::newRow("button, no tooltip")
            << false << QString() << improve << QStringLiteral("Load (Ctrl+Return)") << QStringLiteral("Ctrl+Return");
        QTest::newRow("button keeps its tooltip")
            << false << QStringLiteral("Open a text file") << QKeySequence(Qt::CTRL | Qt::Key_Comma)
            << QStringLiteral("Open a text file (Ctrl+,)") << QStringLiteral("Ctrl+,");
        QTest::newRow("button, no key") << false << QStringLiteral("Open a text file") << QKeySequence()
                                        << QStringLiteral("Open a text file") << QString();
        QTest::newRow("chip, no tooltip")
            << true << QString() << alt_two << QStringLiteral("Minimalist (Alt+2)") << QStringLiteral("Alt+2");
        QTest::newRow("chip keeps its tooltip")
            << true << QStringLiteral("Spare prose") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)
            << QStringLiteral("Spare prose (Ctrl+Shift+C)") << QStringLiteral("Ctrl+Shift+C");
        QTest::newRow("chip, no key") << true << QString() << QKeySequence() << QString() << QString();
    }

    // The key that presses a control shows in its tooltip and reaches assistive technology as the press action's
    // one key binding and as the accelerator; setting another key replaces it rather than adding to it.
    void shortcut() {
        QFETCH(bool, chip);
        QFETCH(QString, tooltip);
        QFETCH(QKeySequence, key);
        QFETCH(QString, shown);
        QFETCH(QString, named);
        QWidget parent;
        QWidget* control = nullptr;
        if (chip) {
            auto* style = new StyleChip(QStringLiteral("Minimalist"), &parent);
            style->setToolTip(tooltip);
            style->set_shortcut(QKeySequence(Qt::ALT | Qt::Key_9));
            style->set_shortcut(key);
            QCOMPARE(style->shortcut(), key);
            control = style;
        } else {
            auto* button = new FlatButton(&parent, QStringLiteral("Load"));
            button->setToolTip(tooltip);
            button->set_shortcut(QKeySequence(Qt::ALT | Qt::Key_9));
            button->set_shortcut(key);
            QCOMPARE(button->shortcut(), key);
            control = button;
        }
        QCOMPARE(control->toolTip(), shown);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        QCOMPARE(iface->text(QAccessible::Accelerator), named);
        const QStringList bindings =
            iface->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(bindings, named.isEmpty() ? QStringList() : QStringList{named});
        QCOMPARE(iface->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::toggleAction()),
                 QStringList());
        QVERIFY(!iface->state().focusable);
    }

    // The tooltip follows the label too, while the button has no tooltip of its own.
    void key_tooltip_follows_text() {
        QWidget parent;
        auto* button = new FlatButton(&parent, QStringLiteral("Save"));
        button->set_shortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        button->_draw(QStringLiteral("Save as"), QStringLiteral("\U0001F4BE"));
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
