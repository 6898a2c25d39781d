#pragma once

#include <QLabel>
#include <QString>

#include <memory>

class QTextDocument;

namespace stovrin::widgets {

// A label for a text with pictographs: the glyph runs are drawn in colour from the emoji family and the words in
// the label's font, exactly as a rich-text QLabel showing glyph_rich_text(text()) draws them. The label holds its
// text as plain text, which is what text() and assistive technology see. It lays the text out once for a given
// text, font and width and answers its size queries from that layout: a QLabel lays rich text out again at each
// query, and Qt decodes a colour glyph's bitmap again at every layout.
class GlyphLabel : public QLabel {
    Q_OBJECT

public:
    explicit GlyphLabel(QWidget* parent, const QString& text = QString());
    ~GlyphLabel() override;

    // A word-wrapping label has no width of its own: its hints take its fixed width, or its width on one line.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text laid out `text_width` wide (-1: each paragraph on one line).
    const QTextDocument& _layout(qreal text_width) const;
    QSize _size_for(qreal text_width) const;
    // The width that the text has in a label `width` wide.
    int _text_width(int width) const;
    // The width at which the text is laid out for painting, as QLabel lays it out.
    qreal _paint_width() const;

    mutable std::unique_ptr<QTextDocument> _document;
    mutable QString _laid_text;
    mutable QFont _laid_font;
    mutable int _laid_alignment = 0;
};

} // namespace stovrin::widgets
