#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace stovrin::widgets {

// The accessible interfaces of the dark look's text controls and containers, for QAccessible::installFactory:
// a FlatEntry reads as an empty entry while its placeholder shows, with the placeholder as its description; a
// dark selector's choice is readable as its text; the StatusLine is a notification named by its status; a Card is
// a plain grouping, not a window of its own. Any other object gets nullptr.
// The first FlatEntry's interface also puts an update handler in front of the one installed at that moment (Qt's
// own platform bridge when there is none), which passes every accessibility event on, a masked entry's text events
// with their text in its mask character: its value never reaches the accessibility bus, typed, pasted or set.
QAccessibleInterface* text_accessibility(const QString& class_name, QObject* object);

} // namespace stovrin::widgets
