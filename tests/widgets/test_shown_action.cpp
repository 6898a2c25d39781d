// The flat button and the style chip showing an action: a press of either kind triggers it exactly when a press
// would act, and the control follows the action's changes (enabled state, tooltip, key) until it is given another
// action or the action goes away.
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

namespace {

enum class Kind { Button, Chip };
enum class Press { Pointer, Call, Accessible };

// A control of either kind on a parent of its own, showing `action`.
struct Shown {
    QWidget parent;
    QWidget* control = nullptr;
    FlatButton* button = nullptr;
    StyleChip* chip = nullptr;

    Shown(Kind kind, QAction* action) {
        if (kind == Kind::Button) {
            button = new FlatButton(&parent, action, {});
            control = button;
        } else {
            chip = new StyleChip(u"Minimalist"_s, &parent);
            chip->set_action(action);
            control = chip;
        }
        parent.resize(300, 60);
    }

    void press(Press how) const {
        switch (how) {
        case Press::Pointer:
            QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            break;
        case Press::Call:
            if (button != nullptr) {
                button->press();
            } else {
                chip->press();
            }
            break;
        case Press::Accessible:
            accessible()->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QCoreApplication::processEvents();
            break;
        }
    }

    // Whether the control reads as disabled, to the program and to assistive technology alike.
    bool disabled() const {
        const bool own = button != nullptr ? button->is_disabled() : !chip->isEnabled();
        return own && accessible()->state().disabled;
    }
    bool enabled() const {
        const bool own = button != nullptr ? !button->is_disabled() : chip->isEnabled();
        return own && !accessible()->state().disabled;
    }

    QAccessibleInterface* accessible() const { return QAccessible::queryAccessibleInterface(control); }

    QString accelerator() const { return accessible()->text(QAccessible::Accelerator); }

    QString label() const { return button != nullptr ? button->text() : chip->text(); }
};

std::unique_ptr<QAction> keyed_action(const QString& text, const QKeySequence& key) {
    auto action = std::make_unique<QAction>(text);
    action->setShortcut(key);
    return action;
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Press)

class TestShownAction : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { stovrin::widgets::install_accessibility(); }

    void press_triggers_the_action_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Press>("how");
        QTest::addColumn<bool>("enabled");
        const std::pair<const char*, Kind> kinds[] = {{"button", Kind::Button}, {"chip", Kind::Chip}};
        const std::pair<const char*, Press> presses[] = {
            {"pointer", Press::Pointer}, {"press()", Press::Call}, {"accessible press", Press::Accessible}};
        for (const auto& [kind_name, kind] : kinds) {
            for (const auto& [press_name, how] : presses) {
                QTest::addRow("%s, %s", kind_name, press_name) << kind << how << true;
                QTest::addRow("%s, %s while disabled", kind_name, press_name) << kind << how << false;
            }
        }
    }

    // Each press triggers the action once; none does while the action is disabled, and each does again once it is
    // enabled again.
    void press_triggers_the_action() {
        QFETCH(Kind, kind);
        QFETCH(Press, how);
        QFETCH(bool, enabled);
        QAction action(u"Load"_s);
        int triggered = 0;
        connect(&action, &QAction::triggered, this, [&triggered] { ++triggered; });
        Shown shown(kind, &action);
        action.setEnabled(enabled);
        shown.press(how);
        QCOMPARE(triggered, enabled ? 1 : 0);
        action.setEnabled(true);
        shown.press(how);
        QCOMPARE(triggered, enabled ? 2 : 1);
    }

    void follows_the_action_data() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("button") << Kind::Button;
        QTest::newRow("chip") << Kind::Chip;
    }

    // The enabled state, the tooltip and the key are the action's as it stands, not as it was when shown.
    void follows_the_action() {
        QFETCH(Kind, kind);
        const auto action = keyed_action(u"Minimalist"_s, QKeySequence(Qt::ALT | Qt::Key_2));
        Shown shown(kind, action.get());
        QVERIFY(shown.enabled());
        QCOMPARE(shown.control->toolTip(), u"Minimalist (Alt+2)"_s);

        action->setEnabled(false);
        QVERIFY(shown.disabled());
        action->setEnabled(true);
        QVERIFY(shown.enabled());

        action->setToolTip(u"Spare prose"_s);
        QCOMPARE(shown.control->toolTip(), u"Spare prose (Alt+2)"_s);
        action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_M), QKeySequence(Qt::ALT | Qt::Key_2)});
        QCOMPARE(shown.control->toolTip(), u"Spare prose (Ctrl+M)"_s);
        QCOMPARE(shown.accelerator(), u"Ctrl+M"_s);
        QCOMPARE(shown.accessible()->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{u"Ctrl+M"_s});
        action->setShortcut(QKeySequence());
        QCOMPARE(shown.control->toolTip(), u"Spare prose"_s);
        QCOMPARE(shown.accelerator(), QString());
    }

    void another_action_replaces_the_first_data() { follows_the_action_data(); }

    // Another action takes the place of the first: the first one's changes no longer reach the control, and a press
    // triggers the second alone.
    void another_action_replaces_the_first() {
        QFETCH(Kind, kind);
        const auto first = keyed_action(u"Load"_s, QKeySequence(Qt::CTRL | Qt::Key_O));
        const auto second = keyed_action(u"Open"_s, QKeySequence(Qt::CTRL | Qt::Key_L));
        int first_runs = 0;
        int second_runs = 0;
        connect(first.get(), &QAction::triggered, this, [&first_runs] { ++first_runs; });
        connect(second.get(), &QAction::triggered, this, [&second_runs] { ++second_runs; });
        Shown shown(kind, first.get());
        if (shown.button != nullptr) {
            shown.button->set_action(second.get());
        } else {
            shown.chip->set_action(second.get());
        }
        QCOMPARE(shown.control->toolTip(), u"Open (Ctrl+L)"_s);
        first->setToolTip(u"Not shown"_s);
        first->setEnabled(false);
        QCOMPARE(shown.control->toolTip(), u"Open (Ctrl+L)"_s);
        QVERIFY(shown.enabled());
        shown.press(Press::Call);
        QCOMPARE(first_runs, 0);
        QCOMPARE(second_runs, 1);
    }

    void lets_go_of_an_action_that_goes_data() { follows_the_action_data(); }

    // The control lets go of an action that goes away: no key named any more, and a press does nothing.
    void lets_go_of_an_action_that_goes() {
        QFETCH(Kind, kind);
        auto action = keyed_action(u"Save"_s, QKeySequence(Qt::CTRL | Qt::Key_S));
        Shown shown(kind, action.get());
        action.reset();
        QCOMPARE(shown.control->toolTip(), QString());
        QCOMPARE(shown.accelerator(), QString());
        // Nothing left to trigger: a press must not reach for the action that went.
        shown.press(Press::Call);
        shown.press(Press::Accessible);
    }

    void label_is_the_icon_text_data() { follows_the_action_data(); }

    // The label and the name are the action's icon text, which stands apart from a text that marks a mnemonic.
    void label_is_the_icon_text() {
        QFETCH(Kind, kind);
        QAction action(u"Dark && Gothic"_s);
        Shown shown(kind, &action);
        QCOMPARE(shown.label(), u"Dark & Gothic"_s);
        QCOMPARE(shown.accessible()->text(QAccessible::Name), u"Dark & Gothic"_s);
        action.setIconText(u"Gothic"_s);
        QCOMPARE(shown.label(), u"Gothic"_s);
        QCOMPARE(shown.accessible()->text(QAccessible::Name), u"Gothic"_s);
    }
};

QTEST_MAIN(TestShownAction)
#include "test_shown_action.moc"
