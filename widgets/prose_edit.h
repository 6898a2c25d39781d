#pragma once

#include <QBasicTimer>
#include <QPlainTextEdit>
#include <QStringList>

namespace stovrin::widgets {

struct FontSpec;
class SoftBreakLayout;

// A flat multi-line text area of the dark look: word wrap, inner padding, an accent-coloured caret (Qt draws
// its own caret in the text colour, so the area draws the caret itself), and a size hint of a given number of
// lines. Where Tab types a tab, Ctrl+Tab and Ctrl+Shift+Tab move the focus on and back, as in Qt's own text
// areas' convention, so that the keyboard can always leave the area. A block too long to lay out in a moment is
// shown as several joined by soft breaks (SoftBreakLayout), which its text, copied or read, never holds, and which
// keys, selections and the accessible text pass over as if they were not there.
//
// Its text is what the writer typed, pasted or put in, character for character: text() gives back what set_text,
// replace_text or a paste put in. QPlainTextEdit's own toPlainText and setPlainText, which write U+00A0 as a space and
// U+2028, U+2029, U+FDD0, U+FDD1 and CR as LF, are not to be called on it.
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

    // The text as the writer holds it, without the soft breaks of long blocks.
    QString text() const;
    // Puts in `text` as QPlainTextEdit::setPlainText would: the undo history and the modified flag cleared, the caret
    // at the start.
    void set_text(const QString& text);
    // Puts in `text` in place of the whole text as one edit that Undo reverses.
    void replace_text(const QString& text);
    // The selected text, as text() reads it.
    QString selected_text() const;

    // The lossy forms, hidden (they are not virtual) so that a caller that holds the area as what it is cannot use
    // them.
    QString toPlainText() const = delete;
    void setPlainText(const QString& text) = delete;
    void insertPlainText(const QString& text) = delete;
    void appendPlainText(const QString& text) = delete;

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
    void insertFromMimeData(const QMimeData* source) override;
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
    SoftBreakLayout& _layout() const;
    // Moves the caret off the soft breaks that it stands at, forward or back, before a key deletes from there.
    void _step_off_soft_breaks(bool forward);
    // Whether a move of the caret from `from` to `to` stopped where the text has no place of its own to stop: it only
    // crossed a soft break, or, moving by words, it stopped at a soft break inside a word.
    bool _stopped_at_soft_break(int from, int to, bool by_words) const;
    // Deletes from the caret to the next or the previous word boundary of the text, or the selection.
    void _delete_word(bool forward);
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
