#pragma once

class QPainter;

namespace stovrin::widgets {

// Qt draws the text caret in the text colour; the text widgets of the dark look hide Qt's caret and draw this one
// instead: a bar of `width` pixels in the accent colour, from (x, top) down `height` pixels.
void draw_accent_caret(QPainter& painter, int x, int top, int height, int width = 1);

} // namespace stovrin::widgets
