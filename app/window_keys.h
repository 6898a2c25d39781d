#pragma once

#include <QKeySequence>
#include <QList>

class QShortcut;
class QWidget;

namespace stovrin {

namespace widgets {
class FlatButton;
class StyleChip;
} // namespace widgets

// Window-wide keys for the pointer controls, which take no keyboard focus. Each key presses its control exactly
// as the first pointer button does, wherever the focus is in `window` and whatever the text controls there make
// of other keys; it does nothing while a modal dialog is up, and holding it down presses once. The control
// names the first key in its tooltip and to assistive technology; the others are quiet alternatives.
QShortcut* bind_keys(QWidget* window, widgets::FlatButton* button, const QList<QKeySequence>& keys);
QShortcut* bind_keys(QWidget* window, widgets::StyleChip* chip, const QList<QKeySequence>& keys);

} // namespace stovrin
