#pragma once

#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextOption>

#include <memory>
#include <vector>

class QTextDocument;
class QThread;

namespace stovrin {

namespace review {
struct ReviewText;
enum class Choice : unsigned char;
} // namespace review

// How the output pane sets out its text, for a document made to stand in for its own: its font, a copy of its own
// that shares nothing with the fonts that the GUI thread lays text out in, the text option and the margin.
struct PaneLook {
    QFont font;
    QTextOption option;
    qreal margin = 0;
};

// A review's text made into the document that the output pane shows it in, with the pane's layout (its soft breaks
// included) and look, every change marked as undecided; and the offsets in the review's text of the soft breaks that
// the layout put in.
struct ReviewDocument {
    std::unique_ptr<QTextDocument> document;
    std::vector<qsizetype> soft_breaks;

    ReviewDocument();
    ~ReviewDocument();
    Q_DISABLE_COPY_MOVE(ReviewDocument)
};

// Makes the document of `text` on the calling thread, a worker's, and hands it to the `gui` thread, where it is shown.
// QTextDocument is reentrant, and the document is only ever used by one thread at a time, the worker's until it is
// handed over; its layout cuts its long blocks there but lays nothing out (SoftBreakLayout::set_laying_out), since
// laying text out takes fonts, which the GUI thread's text shares. The view that shows it lays it out.
std::shared_ptr<ReviewDocument> make_review_document(const review::ReviewText& text, const PaneLook& look,
                                                     QThread* gui);

// The marks of the words a change takes out, and of those it puts in, for the change's choice: struck through where
// the text as chosen leaves them out, underlined where it keeps them; in the muted error and the accent colour while
// the change is undecided, in the dim colour once it is decided.
QTextCharFormat removed_format(review::Choice choice);
QTextCharFormat added_format(review::Choice choice);

} // namespace stovrin
