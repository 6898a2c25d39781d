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
    widget->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs) {
    QLabel* label = nullptr;
    if (glyphs) {
        label = new widgets::GlyphLabel(parent, text);
    } else {
        label = new QLabel(parent);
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

QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum) {
    // Room for the window manager's title bar and frame, which are not known before the window shows.
    constexpr int DECORATION = 32;
    if (available.isEmpty() ||
        (designed.width() <= available.width() && designed.height() + DECORATION <= available.height())) {
        return QRect(QPoint(), designed);
    }
    const QSize size = designed.boundedTo(available.size() - QSize(0, DECORATION)).expandedTo(minimum);
    const QPoint corner(available.x() + std::max(0, (available.width() - size.width()) / 2),
                        available.y() + std::max(0, (available.height() - DECORATION - size.height()) / 2));
    return QRect(corner, size);
}

} // namespace stovrin
