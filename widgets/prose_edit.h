#pragma once

#include <QBasicTimer>
#include <QPlainTextEdit>
#include <QStringList>

namespace stovrin::widgets {

struct FontSpec;

// A flat multi-line text area of the dark look: word wrap, inner padding, an accent-coloured caret (Qt draws
// its own caret in the text colour, so the area draws the caret itself), and a size hint of a given number of
// lines. Where Tab types a tab, Ctrl+Tab and Ctrl+Shift+Tab move the focus on and back, as in Qt's own text
// areas' convention, so that the keyboard can always leave the area. A block too long to lay out in a moment is
// shown as several joined by soft breaks (SoftBreakLayout), which its text, copied or read, never holds.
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

    // The text, without the soft breaks of long blocks. It hides QPlainTextEdit::toPlainText, which is not virtual,
    // for the callers that hold the area as what it is.
    QString toPlainText() const;
    // Puts in `text` as QPlainTextEdit::setPlainText does, which it hides in the same way: the undo history and the
    // modified flag cleared, the caret at the start.
    void setPlainText(const QString& text);

    // Reads the caret's colour, for tests.
    QColor caret_color() const;

    // Whether a drag that carries local files is taken as files: the area then offers to copy them and, on the
    // drop, announces them through files_dropped instead of inserting their addresses. Other drags (text, or
    // addresses that are not local files) go on as text drops either way. Off by default.
    void set_accepts_file_drops(bool accepts) { _file_drops = accepts; }
    bool accepts_file_drops() const { return _file_drops; }

Q_SIGNALS:
    // The local paths of the files dropped, in the drag's order; never empty.
    void files_dropped(const QStringList& paths);

protected:
    bool event(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _restart_blink();
    // The local files that a drag carries when this area takes file drops; empty otherwise.
    QStringList _dropped_files(const QDropEvent* event) const;
    // Takes a file drag as a copy, never a move: a source that honours a move would delete what it offered.
    static bool _take_as_copy(QDropEvent* event);

    int _lines;
    int _pad_y;
    int _ring;
    bool _caret_on = false;
    bool _file_drops = false;
    QBasicTimer _blink;
};

} // namespace stovrin::widgets
