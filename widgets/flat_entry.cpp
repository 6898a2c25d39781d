#include "widgets/flat_entry.h"

#include "widgets/accent_caret.h"
#include "widgets/flat_style.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleHints>
#include <QtMath>

namespace stovrin::widgets {
namespace {

constexpr int LINE_WIDTH = 1;
constexpr QMargins TEXT_MARGINS{4, 2, 4, 2};
// The gap that QLineEdit keeps on each side between its text margins and the text.
constexpr int QT_HORIZONTAL_MARGIN = 2;

} // namespace

FlatEntry::FlatEntry(QWidget* parent, const QString& placeholder, std::optional<QChar> show_char, int width_chars)
    : QLineEdit(parent), placeholder(placeholder), show_char(show_char), _width_chars(width_chars) {
    // Qt would draw the caret in the text colour; the style leaves it out, so that paintEvent draws it in the accent
    // colour, and supplies the mask character.
    setStyle(FlatStyle::for_widget());
    setFrame(false);
    setFont(Theme::FONT.font());
    setContentsMargins(LINE_WIDTH, LINE_WIDTH, LINE_WIDTH, LINE_WIDTH);
    setTextMargins(TEXT_MARGINS);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Theme::color(Theme::BG_INPUT));
    colours.setColor(QPalette::Window, Theme::color(Theme::BG_INPUT));
    colours.setColor(QPalette::Text, Theme::color(Theme::FG));
    setPalette(colours);

    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0) {
        _caret_timer.setInterval(flash / 2);
    }
    connect(&_caret_timer, &QTimer::timeout, this, [this] {
        _caret_on = !_caret_on;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &FlatEntry::_restart_caret);
    connect(this, &QLineEdit::textChanged, this, &FlatEntry::_restart_caret);

    if (placeholder.isEmpty()) {
        // Without a placeholder nothing ever switches the mask on later, so a masked entry masks from the start.
        _set_mask(true);
    } else {
        _tracks_focus = true;
        _show_placeholder();
    }
}

QString FlatEntry::get_value() const {
    return _showing_placeholder ? QString() : text();
}

void FlatEntry::set_value(const QString& value) {
    _swapping_placeholder = _showing_placeholder;
    _showing_placeholder = false;
    clear();
    _swapping_placeholder = false;
    if (!value.isEmpty()) {
        _set_text_color(Theme::FG);
        _set_mask(true);
        // setText rather than insert: a value written by the program is no edit of the user's (no textEdited,
        // nothing to undo back into the placeholder).
        setText(value);
    } else {
        _show_placeholder();
    }
}

QSize FlatEntry::sizeHint() const {
    QSize hint = QLineEdit::sizeHint();
    if (_width_chars > 0) {
        const QMargins text = textMargins();
        const QMargins frame = contentsMargins();
        // Text is laid out with fractional advances, and QLineEdit wants one pixel more than the text for the
        // caret before it stops scrolling.
        const qreal digits = _width_chars * QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
        hint.setWidth(qCeil(digits) + 1 + 2 * QT_HORIZONTAL_MARGIN + text.left() + text.right() + frame.left() +
                      frame.right());
    }
    return hint;
}

void FlatEntry::_show_placeholder() {
    if (placeholder.isEmpty() || !text().isEmpty()) {
        return;
    }
    _showing_placeholder = true;
    _set_text_color(Theme::FG_DIM);
    _set_mask(false);
    _swapping_placeholder = true;
    setText(placeholder);
    _swapping_placeholder = false;
}

void FlatEntry::_on_focus_in(QFocusEvent*) {
    if (_showing_placeholder) {
        _to_value_state();
    }
}

void FlatEntry::_on_focus_out(QFocusEvent*) {
    if (text().isEmpty()) {
        _show_placeholder();
    }
}

void FlatEntry::_to_value_state() {
    _swapping_placeholder = true;
    clear();
    _swapping_placeholder = false;
    _set_text_color(Theme::FG);
    _set_mask(true);
    _showing_placeholder = false;
}

void FlatEntry::focusInEvent(QFocusEvent* event) {
    if (_tracks_focus) {
        _on_focus_in(event);
    }
    QLineEdit::focusInEvent(event);
    _restart_caret();
}

void FlatEntry::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    _caret_timer.stop();
    _caret_on = false;
    if (_tracks_focus) {
        _on_focus_out(event);
    }
}

// The placeholder can stand in a focused entry after set_value("") there. Whatever the user then does to the
// content starts a value from empty, so typed text never mixes with the placeholder.
void FlatEntry::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool modifier_only =
        key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
    if (_showing_placeholder && !modifier_only) {
        _to_value_state();
    }
    QLineEdit::keyPressEvent(event);
}

void FlatEntry::inputMethodEvent(QInputMethodEvent* event) {
    if (_showing_placeholder && (!event->commitString().isEmpty() || !event->preeditString().isEmpty())) {
        _to_value_state();
    }
    QLineEdit::inputMethodEvent(event);
}

void FlatEntry::mousePressEvent(QMouseEvent* event) {
    if (_showing_placeholder && hasFocus()) {
        _to_value_state();
    }
    QLineEdit::mousePressEvent(event);
}

void FlatEntry::dropEvent(QDropEvent* event) {
    if (_showing_placeholder) {
        _to_value_state();
    }
    QLineEdit::dropEvent(event);
}

void FlatEntry::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);

    QPainter painter(this);
    draw_frame_line(painter, rect(), frame_line_color(hasFocus()));

    if (hasFocus() && _caret_on && !isReadOnly()) {
        // cursorRect() reaches 5 px to the left of the caret position and is one pixel taller than the line.
        const QRect around = cursorRect();
        const int width = qMax(1, QApplication::style()->pixelMetric(QStyle::PM_TextCursorWidth));
        painter.setClipRect(contentsRect().marginsRemoved(textMargins()));
        draw_accent_caret(painter, around.x() + 5, around.y(), around.height() - 1, width);
    }
}

void FlatEntry::_set_text_color(const char* color) {
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Theme::color(color));
    setPalette(colours);
}

void FlatEntry::_set_mask(bool on) {
    setEchoMode(on && show_char ? QLineEdit::Password : QLineEdit::Normal);
}

void FlatEntry::_restart_caret() {
    if (!hasFocus()) {
        return;
    }
    _caret_on = true;
    if (_caret_timer.interval() > 0 && QGuiApplication::styleHints()->cursorFlashTime() > 0) {
        _caret_timer.start();
    }
    update();
}

} // namespace stovrin::widgets
