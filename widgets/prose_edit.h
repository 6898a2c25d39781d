#pragma once

#include <QBasicTimer>
#include <QPlainTextEdit>

namespace stovrin {

struct FontSpec;

// A flat multi-line text area of the dark look: word wrap, inner padding, an accent-coloured caret (Qt draws
// its own caret in the text colour, so the area draws the caret itself), and a size hint of a given number of
// lines. Where Tab types a tab, Ctrl+Tab and Ctrl+Shift+Tab move the focus on and back, as in Qt's own text
// areas' convention, so that the keyboard can always leave the area.
class ProseEdit final : public QPlainTextEdit {
    Q_OBJECT

public:
    struct Look {
        const FontSpec* font;
        const char* text;
        const char* background;
        int lines;
        int pad_x;
        int pad_y;
        bool ring;      // a 1-px line, BORDER without focus and ACCENT with it
        bool scrollbar; // a styled vertical scrollbar that is always present
    };

    ProseEdit(QWidget* parent, const Look& look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Reads the caret's colour, for tests.
    QColor caret_color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void _restart_blink();

    int _lines;
    int _pad_y;
    int _ring;
    bool _caret_on = false;
    QBasicTimer _blink;
};

} // namespace stovrin
