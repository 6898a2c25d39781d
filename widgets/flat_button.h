#pragma once

#include "widgets/shown_action.h"

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QEnterEvent;
class QMouseEvent;
class QTextLayout;

namespace stovrin::widgets {

// The push button of the dark look: a rounded shape and a centred label painted on a surface of the parent's
// background colour, either plain (card-coloured with an outline) or accent (filled with the accent colour,
// bold label). It acts on the press of the first pointer button, takes no keyboard focus, and shows the pointer
// over it by the colour of its shape. What it does is either a command of its own or an action that it shows.
class FlatButton : public QWidget {
    Q_OBJECT

public:
    // How a button looks, for construction with designated initialisers: {.accent = true, .width = 180}.
    struct Options {
        bool accent = false;
        int width = 140;
        int height = 36;
        QString icon_text;
    };

    FlatButton(QWidget* parent, const QString& text, std::function<void()> command, const Options& options);
    explicit FlatButton(QWidget* parent, const QString& text = {}, std::function<void()> command = {},
                        bool accent = false, int width = 140, int height = 36, const QString& icon_text = {});
    // A button that shows `action` (see set_action).
    FlatButton(QWidget* parent, QAction* action, const Options& options);

    // Runs the command, or triggers the action, exactly as a press of the first pointer button does: not while
    // disabled, and not without either.
    void press();
    // The disabled look and state of a button without an action; one with an action takes both from it.
    void set_disabled(bool disabled);
    bool is_disabled() const { return _disabled; }
    QString text() const { return _text; }
    QString icon() const { return _icon; }

    // Shows `action`, as QToolButton::setDefaultAction does: the label is its icon text, the button is disabled
    // while it is, a press triggers it, and the tooltip is its tooltip with its key, which assistive technology
    // gets too; the button follows its changes. A button that never shows an action keeps the tooltip it is given.
    void set_action(QAction* action);
    QAction* action() const { return _action.get(); }

    // The action that stops what the button started: the button names its key after its own action's in its
    // tooltip, and offers it to assistive technology as a second action, named by its icon text, with that key.
    void set_stop_action(QAction* stop);
    QAction* stop_action() const { return _stop.get(); }

    // Redraws the whole button with this label, in the colours that the fields hold now.
    void _draw(const QString& text, const QString& icon = {});

    // The rounded rectangle from (x1, y1) to (x2, y2): a closed quadratic spline through 20 points in which
    // the ends of each edge are doubled, so the edges stay straight and each corner curves from r/2 before it
    // to r/2 after it.
    static QPainterPath _round_rect(qreal x1, qreal y1, qreal x2, qreal y2, qreal r);

    // The label as drawn: the icon, two spaces and the text; the text alone when there is no icon.
    static QString compose_label(const QString& text, const QString& icon);

    // The label's font: the theme's text font, bold for an accent button.
    QFont label_font() const;
    QColor surface_color() const { return _surface; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    std::function<void()> command;
    bool accent;
    bool _disabled = false;
    QColor bg_normal;
    QColor bg_hover;
    QColor fg_color;
    QColor _bg;
    QString _text;
    QString _icon;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    void _on_enter(QEnterEvent* event);
    void _on_leave(QEvent* event);
    void _on_click(QMouseEvent* event);

private:
    void _paint_label(QPainter& painter, int cx, int cy) const;
    // The label, state and tooltip as the actions stand.
    void _follow_action();
    void _update_tooltip();

    QSize _requested;
    QColor _surface;
    ShownAction _action{this, [this] { _follow_action(); }};
    ShownAction _stop{this, [this] { _update_tooltip(); }};
    // The label shaped once, with its glyph runs in the emoji family, and kept for the label, font and resolution
    // it was shaped for: each shaping of a colour glyph costs Qt a decoding of its image.
    struct MeasuredLabel {
        QString label;
        QFont text_font;
        int dpi = 0; // no device's: the first paint measures
        std::shared_ptr<QTextLayout> layout;
    };
    mutable MeasuredLabel _measured;
};

} // namespace stovrin::widgets
