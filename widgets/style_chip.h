#pragma once

#include "widgets/shown_action.h"

#include <QLabel>

class QAction;

namespace stovrin::widgets {

// A style chip: a bordered text label that reports pointer presses, entries and exits, and triggers the action it
// shows on each press. It takes no focus.
class StyleChip final : public QLabel {
    Q_OBJECT

public:
    StyleChip(const QString& style_name, QWidget* parent);

    const QString& style_name() const { return _style_name; }

    // Does what a press of the first pointer button does.
    void press();

    // Shows `action`, as QToolButton::setDefaultAction does: the label is its icon text, the chip is disabled while
    // it is, each press triggers it, and the tooltip is its tooltip with its key, which assistive technology gets
    // too; the chip follows its changes.
    void set_action(QAction* action);
    QAction* action() const { return _action.get(); }

    // Whether the chip stands for the current style; assistive technology reads it as the checked state.
    void set_current(bool current);
    bool is_current() const { return _current; }

    // The chip's three colours; only these change after construction.
    void set_colors(const char* background, const char* text, const char* border);
    void set_background(const char* background);

    QString background() const { return QString::fromLatin1(_background); }
    QString text_color() const { return QString::fromLatin1(_text); }
    QString border_color() const { return QString::fromLatin1(_border); }

Q_SIGNALS:
    // The chip was pressed, by the pointer or through press(); its action, if any, triggers on it.
    void pressed();
    void entered();
    void left();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply_colors();
    void _follow_action();

    QString _style_name;
    const char* _background;
    const char* _text;
    const char* _border;
    bool _current = false;
    ShownAction _action{this, [this] { _follow_action(); }};
};

} // namespace stovrin::widgets
