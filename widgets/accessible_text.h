#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace stovrin::widgets {

// The accessible interfaces of the dark look's text controls and containers, for QAccessible::installFactory:
// a FlatEntry reads as an empty entry while its placeholder shows, with the placeholder as its description; a
// dark selector's choice is readable as its text; the StatusLine is a notification named by its status; a Card is
// a plain grouping, not a window of its own. Any other object gets nullptr.
QAccessibleInterface* text_accessibility(const QString& class_name, QObject* object);

} // namespace stovrin::widgets
