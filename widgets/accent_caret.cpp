/*
 * Fills one solid rectangle in the theme's accent colour, leaving the painter's pen and brush
 * unchanged.
 */
#include "widgets/accent_caret.h"

#include "widgets/theme.h"

#include <QPainter>

namespace stovrin::widgets {

void draw_accent_caret(QPainter& painter, int x, int top, int height, int width) {
    painter.fillRect(QRect(x, top, width, height), Theme::color(Theme::ACCENT));
}

} // namespace stovrin::widgets
