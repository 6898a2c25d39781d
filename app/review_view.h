#pragma once

#include "app/review_document.h"

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QTextCursor>

#include <vector>

class QTextDocument;

namespace stovrin {

namespace review {
class Review;
enum class Choice : unsigned char;
} // namespace review
namespace widgets {
class ProseEdit;
}

// Shows a review in the output pane: its text with the words a change takes out struck through and the words it
// puts in underlined, the change under review behind a highlight and scrolled into view. Undecided changes are marked
// in the muted error and the accent colour; a decided one keeps its marks, quieter: what it leaves out struck
// through in the dim colour, what it keeps underlined in the dim colour. The review has a document of its own, which
// stands in for the pane's while the review is open, so that the pane's text and its undo history stay as they were.
// The document is made on the comparison's worker (make_review_document), and the marks of a decision on many changes
// are set a slice at a time from the event loop, so that no review of any length holds the GUI thread.
class ReviewView final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReviewView)

public:
    explicit ReviewView(widgets::ProseEdit* pane, QObject* parent = nullptr);
    ~ReviewView() override;

    // Makes the pane read-only, until close, so that no edit made while a review is made ready is lost when it ends;
    // the keyboard still moves through the text, for a screen reader.
    void hold();
    // Shows `review` in `made`, its document, holding the pane first; `shown` once it is in the pane. The review must
    // outlive the view's use of it (until close).
    void show(const review::Review* review, ReviewDocument& made);
    // How the pane sets out its text, for the review's document.
    PaneLook look() const;
    // Puts the pane's own document back, as it stood, and lets the writer edit the pane again.
    void close();
    // Whether the pane is held, and whether the review's document is in it.
    bool is_held() const { return _held; }
    bool is_shown() const { return _shown; }

    // The marks of changes `first` to `last` follow their choices: at once for the changes on screen, the others
    // slice by slice.
    void restyle(int first, int last);
    // Highlights the current change and scrolls it into view.
    void show_current();
    // Whether the document is shown and every mark follows its change's choice.
    bool settled() const;

    // The review's document, for tests; null while none is shown or built.
    const QTextDocument* document() const { return _document; }
    // Where an offset of the review's text is in the document, which also holds the pane's soft breaks.
    int position_of(qsizetype offset) const;

Q_SIGNALS:
    void shown();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // One slice of the marks that do not follow their choices.
    void _restyle_slice();
    void _restyle_one(int index);
    // The offset in the review's text of a position in the document.
    qsizetype _offset_of(int position) const;
    // The soft breaks' offsets in the review's text, recounted when the document's blocks have changed.
    void _count_soft_breaks() const;

    // The window's, which may go first when the window is taken down.
    QPointer<widgets::ProseEdit> _pane;
    const review::Review* _review = nullptr;
    QPointer<QTextDocument> _document;
    QTextDocument* _own = nullptr;
    // What the pane showed before, to be put back.
    QTextCursor _own_cursor;
    int _own_scroll = 0;
    bool _own_read_only = false;
    bool _held = false;
    bool _shown = false;

    // The choice each change's marks show, and the range of changes whose marks may not follow their choices.
    std::vector<review::Choice> _marked;
    int _dirty_first = -1;
    int _dirty_last = -1;
    QBasicTimer _work;

    mutable std::vector<qsizetype> _soft_breaks;
    mutable int _counted_blocks = -1;
};

} // namespace stovrin
