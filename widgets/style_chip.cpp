#include "widgets/style_chip.h"

#include "widgets/theme.h"

#include <QAccessible>
#include <QAction>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

namespace stovrin::widgets {
namespace {

constexpr int BORDER = 1;

} // namespace

StyleChip::StyleChip(const QString& style_name, QWidget* parent)
    : QLabel(style_name, parent), _style_name(style_name), _background(Theme::BG_CARD), _text(Theme::FG),
      _border(Theme::BORDER) {
    setFont(Theme::FONT_SM.font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setIndent(0);
    setMargin(0);
    // Inside the 1-px border, 5 px of padding above and below the text and 12 px beside it.
    setContentsMargins(BORDER + 12, BORDER + 5, BORDER + 12, BORDER + 5);
    setAccessibleName(style_name);
    _apply_colors();
    connect(this, &StyleChip::pressed, this, [this] { _action.trigger(); });
}

void StyleChip::press() {
    Q_EMIT pressed();
}

void StyleChip::set_action(QAction* action) {
    _action.set(action);
}

void StyleChip::_follow_action() {
    if (const QAction* action = _action.get(); action != nullptr) {
        if (action->iconText() != text()) {
            setText(action->iconText());
            setAccessibleName(action->iconText());
        }
        setEnabled(action->isEnabled());
    }
    if (const QString tip = _action.tooltip(); tip != toolTip()) {
        setToolTip(tip);
    }
}

void StyleChip::set_current(bool current) {
    if (current == _current) {
        return;
    }
    _current = current;
    QAccessible::State states;
    states.checked = true;
    QAccessibleStateChangeEvent event(this, states);
    QAccessible::updateAccessibility(&event);
}

void StyleChip::set_colors(const char* background, const char* text, const char* border) {
    _background = background;
    _text = text;
    _border = border;
    _apply_colors();
}

void StyleChip::set_background(const char* background) {
    _background = background;
    _apply_colors();
}

// The chip paints its own box and lets QLabel draw the text: a style sheet per chip cost each chip a style sheet
// parse and a polish through the style sheet style at every change of colour.
void StyleChip::_apply_colors() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Theme::color(_text));
    setPalette(colours);
    update();
}

void StyleChip::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(_border));
        painter.fillRect(rect().adjusted(BORDER, BORDER, -BORDER, -BORDER), Theme::color(_background));
    }
    QLabel::paintEvent(event);
}

void StyleChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        press();
    }
    event->accept();
}

void StyleChip::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    Q_EMIT entered();
}

void StyleChip::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    Q_EMIT left();
}

} // namespace stovrin::widgets
