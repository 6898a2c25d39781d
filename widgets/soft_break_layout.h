#pragma once

#include <QPlainTextDocumentLayout>
#include <QString>
#include <QStringView>

#include <vector>

class QTextBlock;
class QTextDocument;

namespace stovrin::widgets {

// The layout of a ProseEdit's document, which keeps the work of laying out any block bounded. Qt lays a block out
// whole, at a cost that grows with its length, and wraps a run without a break opportunity at a cost that grows with
// the square of the run's length (each line looks for the next break from its start). So before a change is laid
// out, a block that has grown longer than BLOCK_LIMIT, or holds a run longer than RUN_LIMIT without a break
// opportunity, is cut into several blocks joined by soft breaks: at break opportunities where there are some, at
// grapheme boundaries inside an unbroken run. A soft break is a block break marked in the format of the block that it
// starts; the text never holds it (see plain_text), and edits keep it in their undo step.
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
    // `text`, the plain text of `document` from `from` on (each block break a line break, as
    // QTextDocument::toPlainText and QTextDocumentFragment::toPlainText write it), without the soft breaks.
    static QString plain_text(const QTextDocument& document, QString text, int from = 0);
    // Whether a soft break lies between `from` and `to`.
    static bool has_soft_break(const QTextDocument& document, int from, int to);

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

    bool _reshaping = false;
    int _last_mark = 0;
};

} // namespace stovrin::widgets
