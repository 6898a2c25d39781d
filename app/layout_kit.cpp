#include "app/layout_kit.h"

#include "widgets/glyph_text.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace stovrin {

void set_background(QWidget* widget, const char* color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::color(color));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs) {
    auto* label = new QLabel(parent);
    if (glyphs) {
        label->setTextFormat(Qt::RichText);
        label->setText(widgets::glyph_rich_text(text));
    } else {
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
