#include "widgets/status_line.h"

#include <QAccessible>

namespace stovrin::widgets {

StatusLine::StatusLine(QWidget* parent) : GlyphLabel(parent) {}

void StatusLine::show_status(const QString& text) {
    setText(text);
    // Qt 6.4 has no announcement event. A notification that shows is read out by screen readers (Orca among
    // them) wherever the focus is, so each new status is told as the status line showing again. Before the
    // window is on screen there is nobody to tell.
    if (isVisible()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

} // namespace stovrin::widgets
