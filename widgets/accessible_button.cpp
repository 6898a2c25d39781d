#include "widgets/accessible_button.h"

#include "widgets/accessible_text.h"
#include "widgets/flat_button.h"
#include "widgets/key_hint.h"
#include "widgets/style_chip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLoggingCategory>

#include <functional>

namespace stovrin::widgets {
namespace {

// What the push buttons share: the button role and one press action, which runs from the event loop, not inside
// the accessibility call. A command may open a modal dialog, which would hold the caller until the dialog closes.
// The button is the context, so a press queued just before the button goes away is dropped. The key of each action
// is the key of the QAction that the button shows for it.
class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(QWidget* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return name();
        case QAccessible::Accelerator:
            return key_text(key_of(action()));
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        add_state(state);
        return state;
    }

    QStringList actionNames() const override {
        if (stop_action() == nullptr) {
            return {pressAction()};
        }
        return {pressAction(), stop_name()};
    }

    void doAction(const QString& action_name) override {
        if (action_name == pressAction()) {
            QMetaObject::invokeMethod(widget(), press(), Qt::QueuedConnection);
        } else if (stop_action() != nullptr && action_name == stop_name()) {
            QMetaObject::invokeMethod(widget(), stop(), Qt::QueuedConnection);
        }
    }

    // One key only: AT-SPI carries one key-binding text per action, in which ";" separates the mnemonic, the key
    // sequence and the shortcut.
    QStringList keyBindingsForAction(const QString& action_name) const override {
        const QKeySequence key = action_name == pressAction()                             ? key_of(action())
                                 : stop_action() != nullptr && action_name == stop_name() ? key_of(stop_action())
                                                                                          : QKeySequence();
        if (key.isEmpty()) {
            return {};
        }
        return {key_text(key)};
    }

protected:
    virtual QString name() const = 0;
    virtual void add_state(QAccessible::State& state) const = 0;
    // The action that a press triggers; none for a button with a command of its own.
    virtual const QAction* action() const = 0;
    // What a pointer press does, to be run later; it may hold the button but not this interface.
    virtual std::function<void()> press() const = 0;
    // The action that stops what the press started, and the stop itself, to be run later; none by default.
    virtual const QAction* stop_action() const { return nullptr; }
    virtual std::function<void()> stop() const { return {}; }

private:
    static QKeySequence key_of(const QAction* action) {
        return action != nullptr ? action->shortcut() : QKeySequence();
    }
    QString stop_name() const { return stop_action()->iconText(); }
};

class AccessibleFlatButton final : public AccessibleButton {
public:
    explicit AccessibleFlatButton(FlatButton* button) : AccessibleButton(button) {}

protected:
    QString name() const override {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? button()->text() : name;
    }

    void add_state(QAccessible::State& state) const override {
        if (button()->is_disabled()) {
            state.disabled = true;
        }
    }

    const QAction* action() const override { return button()->action(); }

    std::function<void()> press() const override {
        return [target = button()] { target->press(); };
    }

    const QAction* stop_action() const override { return button()->stop_action(); }

    // The stop goes through the button, so that one queued just before the button goes away is dropped with it.
    std::function<void()> stop() const override {
        return [target = button()] {
            if (QAction* stop = target->stop_action(); stop != nullptr && stop->isEnabled()) {
                stop->trigger();
            }
        };
    }

private:
    FlatButton* button() const { return static_cast<FlatButton*>(widget()); }
};

class AccessibleStyleChip final : public AccessibleButton {
public:
    explicit AccessibleStyleChip(widgets::StyleChip* chip) : AccessibleButton(chip) {}

protected:
    QString name() const override {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? chip()->style_name() : name;
    }

    void add_state(QAccessible::State& state) const override {
        state.checkable = true;
        state.checked = chip()->is_current();
    }

    const QAction* action() const override { return chip()->action(); }

    std::function<void()> press() const override {
        return [target = chip()] { target->press(); };
    }

private:
    widgets::StyleChip* chip() const { return static_cast<widgets::StyleChip*>(widget()); }
};

QAccessibleInterface* button_factory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<FlatButton*>(object)) {
        return new AccessibleFlatButton(button);
    }
    if (auto* chip = qobject_cast<widgets::StyleChip*>(object)) {
        return new AccessibleStyleChip(chip);
    }
    return nullptr;
}

} // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(button_factory);
        QAccessible::installFactory(text_accessibility);
        // The AT-SPI bridge warns on standard error about each text event that it drops for want of a text
        // interface, which is how a FlatEntry keeps its placeholder swaps from screen readers; the program keeps
        // no log.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.accessibility.atspi.warning=false"));
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace stovrin::widgets
