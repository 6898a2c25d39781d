/*
 * Builds the window's styled widgets and works out its size and place from rectangles alone. Sizes
 * here are of the client area: the frame is subtracted from the free area before a size is
 * compared or cut, and added back only to centre the result. Both sizing functions share that
 * subtraction, so they agree on what fits.
 */
#include "app/layout_kit.h"

#include "widgets/glyph_label.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace stovrin {

void set_background(QWidget* widget, const char* color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, widgets::Theme::color(color));
    widget->setPalette(pal);
    // A plain child widget doesn't paint its palette's Window colour unless this is on.
    widget->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs) {
    QLabel* label = nullptr;
    if (glyphs) {
        label = new widgets::GlyphLabel(parent, text);
    } else {
        label = new QLabel(parent);
        // QLabel's default format detects markup, so text that looks like HTML would be rendered
        // as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, widgets::Theme::color(fg));
    label->setPalette(pal);
    return label;
}

QFont bold_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setBold(true);
    return font;
}

namespace {

QMargins known_frame(QMargins frame) {
    // All-zero margins count as not known, so a window that truly has no frame is also charged for
    // a title bar.
    return frame.isNull() ? QMargins(0, WINDOW_DECORATION, 0, 0) : frame;
}

// What the free area leaves the window's own client area once the frame is drawn around it.
QSize client_room(const QRect& available, QMargins frame) {
    return available.size().shrunkBy(known_frame(frame));
}

} // namespace

QSize least_window_size(const QRect& available, QSize minimum, QMargins frame) {
    if (available.isEmpty()) {
        return minimum;
    }
    // An area smaller than the frame gives a negative room (20 px high less 32 is -12); the floor
    // of 1 keeps the size valid.
    return minimum.boundedTo(client_room(available, frame)).expandedTo(QSize(1, 1));
}

QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum, QMargins frame) {
    const QSize room = client_room(available, frame);
    if (available.isEmpty() || (designed.width() <= room.width() && designed.height() <= room.height())) {
        return QRect(QPoint(), designed);
    }
    // With a free area of 1366x768 and no known frame, the room is 1366x736, so 1020x820 becomes
    // 1020x736; framed it is 1020x768 and its corner lands at x = 173, y = 0.
    const QSize size = designed.boundedTo(room).expandedTo(least_window_size(available, minimum, frame));
    const QSize framed = size.grownBy(known_frame(frame));
    const QPoint corner(available.x() + std::max(0, (available.width() - framed.width()) / 2),
                        available.y() + std::max(0, (available.height() - framed.height()) / 2));
    return QRect(corner, size);
}

QRect window_free_area(const QString& platform, const QRect& geometry, const QRect& available) {
    // Any difference between the two means that a free area was reported, which is then kept as it
    // is. Otherwise only the top edge moves: 1920x1080 at y = 0 becomes 1920x1048 at y = 32.
    if (platform == QLatin1String("wayland") && available == geometry) {
        return available.adjusted(0, UNREPORTED_PANEL, 0, 0);
    }
    return available;
}

} // namespace stovrin
