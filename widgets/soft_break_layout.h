#pragma once

#include <QPlainTextDocumentLayout>
#include <QString>
#include <QStringView>

#include <vector>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace stovrin::widgets {

// The layout of a ProseEdit's document, which keeps the work of laying out any block bounded. Qt lays a block out
// whole, at a cost that grows with its length, and wraps a run without a break opportunity at a cost that grows with
// the square of the run's length (each line looks for the next break from its start). So before a change is laid
// out, a block that has grown longer than BLOCK_LIMIT, or holds a run longer than RUN_LIMIT without a break
// opportunity, is cut into several blocks joined by soft breaks: at break opportunities where there are some, at
// grapheme boundaries inside an unbroken run. A soft break is a block break marked in the format of the block that it
// starts; the text never holds it (see text), and edits keep it in their undo step.
//
// The layout also keeps the text's own line breaks as they came. QTextCursor turns CR LF, CR, LF, U+2029 and the
// noncharacters U+FDD0 and U+FDD1 alike into block breaks (QTextDocument holds U+2029 as its block separator and the
// two noncharacters as frame marks), so a block break put in by insert_text carries the line break that it stands for
// in the format of the block that it starts, as a soft break does; a block break without one stands for LF. U+2028 and
// U+00A0 stay in the blocks' texts as they are.
//
// The writer's text and the document differ only at block breaks: a soft break is a document position and no
// character, a CR LF one position and two characters. offset_at and position_at go from one to the other.
class SoftBreakLayout final : public QPlainTextDocumentLayout {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoftBreakLayout)

public:
    // The longest block, and the longest run without a break opportunity in a block, left whole. A block is cut into
    // pieces of about half of these, so that typing into a piece does not cut it again at every key.
    static constexpr qsizetype BLOCK_LIMIT = 8192;
    static constexpr qsizetype RUN_LIMIT = 2048;

    explicit SoftBreakLayout(QTextDocument* document);

    // Where a block of this text is cut, as offsets into it in increasing order; none when it is left whole.
    static std::vector<qsizetype> cuts(QStringView block);
    // Whether a soft break comes before `block`.
    static bool after_soft_break(const QTextBlock& block);
    // The characters of the text at the block break before `block`: the line break that it stands for, or none for a
    // soft break and for the first block.
    static QStringView break_before(const QTextBlock& block);
    // Whether a soft break comes before `block` inside a word: a key that moves by words goes on over it.
    static bool soft_break_in_word(const QTextBlock& block);
    // The text of `document` between the positions `from` and `to`, as the writer holds it: the blocks' texts, each
    // block break as the line break that it stands for, no soft break. Its cost is that of the blocks it reads.
    static QString text(const QTextDocument& document, int from, int to);
    // The whole text of `document`, as text() reads it.
    static QString text(const QTextDocument& document);
    // The offset into the text of a document position; both sides of a soft break are the same offset.
    static qsizetype offset_at(const QTextDocument& document, int position);
    // The document position of an offset into the text: at a soft break the start of the piece after it, inside a
    // CR LF the position of its block break, past the end the end.
    static int position_at(const QTextDocument& document, qsizetype offset);
    // Whether a soft break lies between `from` and `to`.
    static bool has_soft_break(const QTextDocument& document, int from, int to);

    // Puts `text` in where `cursor` stands, in place of its selection, as one edit: each of its line breaks becomes a
    // block break that text() gives back as it came. The cursor ends after the text.
    void insert_text(QTextCursor& cursor, const QString& text);

    // Whether the layout is cutting blocks: the change that the document tells of meanwhile leaves the text as it was.
    bool reshaping() const { return _reshaping; }

    // Whether the layout lays out what changes, as it does unless told otherwise. A document made off the GUI thread
    // is cut into its pieces there with this off, since laying a block out takes fonts, which the GUI thread shares;
    // a view lays out the whole document anew when it is given one.
    void set_laying_out(bool laying_out) { _laying_out = laying_out; }

    // Lays out a block, unless the edit under way has left it too long: that block is cut before the edit ends and
    // laid out then, in its pieces. (QTextCursor asks for a block's layout in the middle of an edit: when
    // QPlainTextEdit::setPlainText selects the whole text it has just put in, say.)
    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    // Cuts the blocks of a change that need it and takes the soft mark off blocks that only copied it (a block
    // break typed or pasted inside a block after a soft break copies that block's format); returns whether it
    // changed the document, in an edit that laid the change out with its own.
    bool _reshape(int from, int added);

    int _next_mark();

    bool _reshaping = false;
    bool _laying_out = true;
    int _last_mark = 0;
};

} // namespace stovrin::widgets
