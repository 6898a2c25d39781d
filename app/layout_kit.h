#pragma once

#include <QFont>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace stovrin {

// The window's size as designed, and the least it can be made.
inline constexpr QSize DESIGNED_SIZE{1020, 820};
inline constexpr QSize MINIMUM_SIZE{780, 640};

// Where the window first opens on a screen whose free area is `available`: the designed size where it fits (with
// room for a title bar), placed by the window system; otherwise reduced to the area, never below `minimum`, and
// centred on it.
QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum);

// Fills the widget's background with a theme colour.
void set_background(QWidget* widget, const char* color);

// A label in the given font and theme colour; `glyphs` shows the text through the glyph fallback font.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs = false);

// The window's bold heading font at the given size.
QFont bold_font(int point_size);

// A layout with the given margins and no spacing of its own; the window's gaps are set where they stand.
template <class Layout> Layout* flat_layout(QWidget* widget, QMargins margins) {
    auto* layout = new Layout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

} // namespace stovrin
