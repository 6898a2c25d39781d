#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QTextBlock;
class QTextDocument;

namespace stovrin::widgets {

// The number of words of a document, as base::count_words gives it for the text that a pane holds (ProseEdit::text),
// kept up to date through every change of the document at the cost of the blocks that the change touched: one count
// per text block and their running sum. A word spans two blocks only across a soft break of a text pane's layout,
// which the text does not hold, or a U+FDD0 or U+FDD1 that the text holds as a block break; the text's other block
// breaks are line breaks.
class WordCounter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WordCounter)

public:
    // Counts `document` whole once, then follows its changes; the counter is a child of the document.
    explicit WordCounter(QTextDocument* document);

    qsizetype count() const { return _total; }

Q_SIGNALS:
    // After a change that altered the number of words.
    void count_changed(qsizetype count);

private:
    void _on_contents_change(int position, int removed, int added);
    void _recount_all();
    static qsizetype _count_block(const QTextBlock& block);

    QPointer<QTextDocument> _document;
    std::vector<qsizetype> _blocks; // the count of each block, by block number
    qsizetype _total = 0;
};

} // namespace stovrin::widgets
