#pragma once

#include <QLineEdit>
#include <QString>
#include <QTimer>

#include <optional>

namespace stovrin::widgets {

// The single-line entry of the dark look: flat, with a 1-px line that takes the accent colour while the entry
// has keyboard focus, an accent caret, and a dimmed placeholder that stands in the entry while it is empty and
// unfocused. The placeholder is real content flagged by _showing_placeholder, so callers read and write the
// entry only through get_value and set_value, which never take the placeholder for a value. With show_char
// the value (never the placeholder) is masked with that character.
class FlatEntry : public QLineEdit {
    Q_OBJECT

public:
    explicit FlatEntry(QWidget* parent, const QString& placeholder = {}, std::optional<QChar> show_char = std::nullopt,
                       int width_chars = 0);

    // "" while the placeholder shows; otherwise the whole content as it stands, spaces included.
    QString get_value() const;
    // Shows `text` as a value, or the placeholder when `text` is empty, whether or not the entry has focus.
    void set_value(const QString& text);

    // Wide enough for width_chars digits of the entry's font when it was given; Qt's natural width otherwise.
    QSize sizeHint() const override;

    QString placeholder;
    std::optional<QChar> show_char;
    bool _showing_placeholder = false;
    // True while the placeholder goes in or out of the content. That swap is no edit: the accessible interface
    // hides its text for the moment, so that Qt's AT-SPI bridge drops the swap's text events. A screen reader
    // would otherwise take the placeholder's removal on focus for the focus itself and stay silent.
    bool _swapping_placeholder = false;

protected:
    void _show_placeholder();
    void _on_focus_in(QFocusEvent* event);
    void _on_focus_out(QFocusEvent* event);

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _to_value_state();
    void _set_text_color(const char* color);
    void _set_mask(bool on);
    void _restart_caret();

    bool _tracks_focus = false;
    int _width_chars = 0;
    QTimer _caret_timer;
    bool _caret_on = false;
};

} // namespace stovrin::widgets
