/*
 * Presents a StyleChip to assistive technology as a checkable push button. Once
 * install_accessibility has registered the factory, Qt calls it when it needs an object's
 * interface, and the resulting wrapper reads the name and checked state from the chip at each
 * query, keeping no copy that could go stale.
 */
#include "widgets/accessible_style_chip.h"

#include "widgets/style_chip.h"

#include <QAccessible>

namespace stovrin::styles {
namespace {

QAccessibleInterface* style_chip_factory(const QString&, QObject* object) {
    if (auto* chip = qobject_cast<StyleChip*>(object)) {
        return new AccessibleStyleChip(chip);
    }
    // Null tells Qt to go on to its other factories.
    return nullptr;
}

} // namespace

AccessibleStyleChip::AccessibleStyleChip(StyleChip* chip) : QAccessibleWidget(chip, QAccessible::Button) {}

// The cast holds because the constructor accepts nothing but a StyleChip.
StyleChip* AccessibleStyleChip::chip() const {
    return static_cast<StyleChip*>(widget());
}

QString AccessibleStyleChip::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        return chip()->style_name();
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleStyleChip::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = chip()->is_current();
    return state;
}

QStringList AccessibleStyleChip::actionNames() const {
    return {pressAction()};
}

void AccessibleStyleChip::doAction(const QString& action_name) {
    if (action_name != pressAction()) {
        return;
    }
    // Delivered from the event loop, as a pointer press is, and dropped if the chip goes away first.
    QMetaObject::invokeMethod(chip(), &StyleChip::pressed, Qt::QueuedConnection);
}

QStringList AccessibleStyleChip::keyBindingsForAction(const QString&) const {
    return {};
}

void install_accessibility() {
    // The static's initializer runs on the first call only, so the factory is registered once.
    static const bool installed = [] {
        QAccessible::installFactory(style_chip_factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace stovrin::styles
