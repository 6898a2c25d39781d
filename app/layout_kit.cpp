/*
 * Helpers for the window's widgets, which set colours by changing one role in a copy of the
 * palette and putting it back, so that its other roles stay.
 */
#include "app/layout_kit.h"

#include "widgets/glyph_label.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace stovrin {

void set_background(QWidget* widget, const char* color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::color(color));
    widget->setPalette(pal);
    // A plain child widget does not paint its palette's Window colour without this.
    widget->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs) {
    QLabel* label = nullptr;
    if (glyphs) {
        label = new widgets::GlyphLabel(parent, text);
    } else {
        label = new QLabel(parent);
        // Keeps QLabel from detecting rich text, so that "<b>" is shown as written.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::color(fg));
    label->setPalette(pal);
    return label;
}

QFont bold_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setBold(true);
    return font;
}

} // namespace stovrin
