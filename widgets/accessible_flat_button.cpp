#include "widgets/accessible_flat_button.h"

#include "widgets/flat_button.h"

#include <QAccessible>

namespace stovrin::widgets {
namespace {

QAccessibleInterface* flat_button_factory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<FlatButton*>(object)) {
        return new AccessibleFlatButton(button);
    }
    return nullptr;
}

} // namespace

AccessibleFlatButton::AccessibleFlatButton(FlatButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

FlatButton* AccessibleFlatButton::button() const {
    return static_cast<FlatButton*>(widget());
}

QString AccessibleFlatButton::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? button()->text() : name;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleFlatButton::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    if (button()->is_disabled()) {
        state.disabled = true;
    }
    return state;
}

QStringList AccessibleFlatButton::actionNames() const {
    return {pressAction()};
}

void AccessibleFlatButton::doAction(const QString& action_name) {
    if (action_name != pressAction()) {
        return;
    }
    // The press runs from the event loop, not inside the accessibility call: a command may open a modal dialog,
    // which would hold the caller until the dialog closes. The button is the context, so a press queued just
    // before the button goes away is dropped.
    FlatButton* target = button();
    QMetaObject::invokeMethod(
        target, [target] { target->press(); }, Qt::QueuedConnection);
}

QStringList AccessibleFlatButton::keyBindingsForAction(const QString&) const {
    return {};
}

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(flat_button_factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace stovrin::widgets
