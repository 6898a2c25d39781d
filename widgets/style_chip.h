#pragma once

#include <QKeySequence>
#include <QLabel>

namespace stovrin::widgets {

// A style chip: a bordered text label that reports pointer presses, entries and exits. It takes no focus.
class StyleChip final : public QLabel {
    Q_OBJECT

public:
    StyleChip(const QString& style_name, QWidget* parent);

    const QString& style_name() const { return _style_name; }

    // Does what a press of the first pointer button does.
    void press();

    // The key that presses the chip from anywhere in its window, bound by the window; the chip names it in its
    // tooltip (after the tooltip it had, or its style when it had none) and to assistive technology.
    void set_shortcut(const QKeySequence& key);
    QKeySequence shortcut() const { return _shortcut; }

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

    QString _style_name;
    const char* _background;
    const char* _text;
    const char* _border;
    bool _current = false;
    QKeySequence _shortcut;
    QString _plain_tooltip;
};

} // namespace stovrin::widgets
