#pragma once

#include <QKeySequence>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QObject;

namespace stovrin::widgets {

// The action that a control shows, as QToolButton::setDefaultAction shows one: the control reads the action's
// label, tooltip, key and enabled state through it, and its `refresh` runs whenever the action changes and once
// more when the action goes away, after which the control shows no action.
class ShownAction final {
public:
    // `control` is the context of the connections: a change that comes after the control has gone is not heard.
    ShownAction(QObject* control, std::function<void()> refresh);
    ~ShownAction();
    Q_DISABLE_COPY_MOVE(ShownAction)

    // Shows `action` instead of the one before (none for nullptr) and refreshes the control.
    void set(QAction* action);
    QAction* get() const { return _action; }

    // The key that triggers the action, the first of its keys; empty without an action.
    QKeySequence key() const;
    // The action's tooltip with its key named after it, as in "Load (Ctrl+O)"; empty without an action.
    QString tooltip() const;
    // Triggers the action, as a press of the first pointer button on the control does; nothing while it is
    // disabled or without an action.
    void trigger() const;

private:
    QObject* _control;
    std::function<void()> _refresh;
    QPointer<QAction> _action;
    QMetaObject::Connection _changed;
    QMetaObject::Connection _destroyed;
};

} // namespace stovrin::widgets
