/*
 * Keeps a control in step with one QAction at a time: set() moves two connections to the new
 * action, both run the refresh callback, and the readers and trigger() check for a null action.
 */
#include "widgets/shown_action.h"

#include "widgets/key_hint.h"

#include <QAction>

#include <utility>

namespace stovrin::widgets {

ShownAction::ShownAction(QObject* control, std::function<void()> refresh)
    : _control(control), _refresh(std::move(refresh)) {}

ShownAction::~ShownAction() {
    // The lambdas capture this but are bound to _control, which may outlive this object, so the
    // connections must be cut here.
    QObject::disconnect(_changed);
    QObject::disconnect(_destroyed);
}

void ShownAction::set(QAction* action) {
    QObject::disconnect(_changed);
    QObject::disconnect(_destroyed);
    _action = action;
    if (action != nullptr) {
        _changed = QObject::connect(action, &QAction::changed, _control, [this] { _refresh(); });
        // The pointer has let go of the action by the time it reports its end.
        _destroyed = QObject::connect(action, &QObject::destroyed, _control, [this] { _refresh(); });
    }
    // Runs for nullptr too, so that the control can drop what it showed.
    _refresh();
}

QKeySequence ShownAction::key() const {
    return _action != nullptr ? _action->shortcut() : QKeySequence();
}

QString ShownAction::tooltip() const {
    return _action != nullptr ? tooltip_with_key(_action->toolTip(), _action->shortcut()) : QString();
}

void ShownAction::trigger() const {
    if (_action != nullptr && _action->isEnabled()) {
        _action->trigger();
    }
}

} // namespace stovrin::widgets
