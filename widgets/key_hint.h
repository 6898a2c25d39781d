#pragma once

#include <QKeySequence>
#include <QString>

namespace stovrin::widgets {

// The key in the platform's own words ("Ctrl+Return", "Alt+1"); empty for no key.
QString key_text(const QKeySequence& key);

// A tooltip that names the key which presses a control: `tooltip` with the key after it in brackets, as in
// "Improve Prose (Ctrl+Return)"; `tooltip` as it is for no key.
QString tooltip_with_key(const QString& tooltip, const QKeySequence& key);

} // namespace stovrin::widgets
