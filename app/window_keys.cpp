#include "app/window_keys.h"

#include "widgets/flat_button.h"
#include "widgets/style_chip.h"

#include <QShortcut>
#include <QWidget>

namespace stovrin {
namespace {

// Owned by the window rather than by the control: Qt turns a shortcut off while its owner is hidden, and a chip
// clipped out of the style bar still answers its key.
QShortcut* window_shortcut(QWidget* window, const QList<QKeySequence>& keys) {
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    // A pointer press acts once; so does a held key, which would otherwise open one dialog after another.
    shortcut->setAutoRepeat(false);
    return shortcut;
}

} // namespace

QShortcut* bind_keys(QWidget* window, widgets::FlatButton* button, const QList<QKeySequence>& keys) {
    QShortcut* shortcut = window_shortcut(window, keys);
    QObject::connect(shortcut, &QShortcut::activated, button, &widgets::FlatButton::press);
    button->set_shortcut(keys.value(0));
    return shortcut;
}

QShortcut* bind_keys(QWidget* window, widgets::StyleChip* chip, const QList<QKeySequence>& keys) {
    QShortcut* shortcut = window_shortcut(window, keys);
    QObject::connect(shortcut, &QShortcut::activated, chip, &widgets::StyleChip::press);
    chip->set_shortcut(keys.value(0));
    return shortcut;
}

} // namespace stovrin
