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

// The height taken as the window manager's title bar and frame while they are not known (before the window
// shows, and on X11 until the window manager has framed it).
inline constexpr int WINDOW_DECORATION = 32;
// The height taken off the top of a Wayland screen whose compositor reports no free area of its own: Wayland has
// no way to tell a client of a panel, and Weston's and GNOME's top panels are 32 px high.
inline constexpr int UNREPORTED_PANEL = 32;

// Where the window first opens on a screen whose free area is `available`, `frame` being the title bar and borders
// around it (null while not known: a title bar of WINDOW_DECORATION): the designed size where the window and its
// frame fit, placed by the window system; otherwise reduced to the area, never below the least size, and centred
// on it. The place is that of the frame's corner, as QWidget::move takes it.
QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum, QMargins frame = {});
// The least size the writer can make the window: `minimum` where it fits the free area with the frame, else that
// area, so that a window at its least size is still whole on the screen.
QSize least_window_size(const QRect& available, QSize minimum, QMargins frame = {});
// The free area of a screen for a window: its available geometry, less an unreported panel on Wayland, where a
// compositor that says nothing reports the whole screen.
QRect window_free_area(const QString& platform, const QRect& geometry, const QRect& available);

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
