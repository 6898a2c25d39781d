// The flat button as assistive technology sees it: a named push button whose press action runs the command from
// the event loop and which reads as disabled while it ignores presses.
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <memory>

using stovrin::widgets::FlatButton;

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
