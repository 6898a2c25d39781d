#include "widgets/glyph_label.h"

#include "widgets/glyph_text.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace stovrin::widgets {

GlyphLabel::GlyphLabel(QWidget* parent, const QString& text) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

GlyphLabel::~GlyphLabel() = default;

// The document is set up as QLabel sets up its own for rich text, with the text width, the root frame's margin
// and the text option in place before the text goes in, so that the text is laid out once.
const QTextDocument& GlyphLabel::_layout(qreal text_width) const {
    const QString text = this->text();
    const int alignment = int(this->alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    if (_document == nullptr || text != _laid_text || font() != _laid_font || alignment != _laid_alignment) {
        auto document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(font());
        document->setDocumentMargin(0);
        QTextOption option = document->defaultTextOption();
        option.setAlignment(this->alignment());
        option.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
        document->setDefaultTextOption(option);
        document->setTextWidth(text_width);
        document->setHtml(glyph_rich_text(text));
        // The document is laid out when its layout is first asked for, here, with each block keeping its shaped
        // glyphs for drawing, which would otherwise shape the text again.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            block.layout()->setCacheEnabled(true);
        }
        document->documentLayout();
        _document = std::move(document);
        _laid_text = text;
        _laid_font = font();
        _laid_alignment = alignment;
    } else if (_document->textWidth() != text_width) {
        _document->setTextWidth(text_width);
    }
    return *_document;
}

QSize GlyphLabel::_size_for(qreal text_width) const {
    const QSizeF laid = _layout(text_width).size();
    const QMargins m = contentsMargins();
    const int extra = 2 * margin();
    const QSize size(qCeil(laid.width()) + extra + m.left() + m.right(),
                     qCeil(laid.height()) + extra + m.top() + m.bottom());
    return size.expandedTo(minimumSize());
}

int GlyphLabel::_text_width(int width) const {
    const QMargins m = contentsMargins();
    return std::max(width - 2 * margin() - m.left() - m.right(), 0);
}

int GlyphLabel::heightForWidth(int width) const {
    return _size_for(wordWrap() ? _text_width(width) : -1).height();
}

QSize GlyphLabel::sizeHint() const {
    if (!wordWrap()) {
        return _size_for(-1);
    }
    const int width = minimumWidth() == maximumWidth() ? maximumWidth() : _size_for(-1).width();
    return {width, heightForWidth(width)};
}

QSize GlyphLabel::minimumSizeHint() const {
    return sizeHint();
}

qreal GlyphLabel::_paint_width() const {
    // Text that neither wraps nor leaves the left edge stands where it stands at any width: it keeps the layout
    // that the size hint made. Anything else is laid out at the width it shows in.
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    if (!wordWrap() && (horizontal == Qt::AlignLeft || horizontal == Qt::AlignLeading) && !text().isRightToLeft()) {
        return -1;
    }
    return _text_width(width());
}

// Draws as QLabel draws rich text: the layout's top left on whole pixels, vertically placed by the alignment,
// the words in the label's foreground colour.
void GlyphLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    const QTextDocument& document = _layout(_paint_width());
    const qreal height = document.documentLayout()->documentSize().height();
    qreal offset = 0;
    if (alignment() & Qt::AlignVCenter) {
        offset = std::max((area.height() - height) / 2, qreal(0));
    } else if (alignment() & Qt::AlignBottom) {
        offset = std::max(area.height() - height, qreal(0));
    }
    const QRect laid = QRectF(area.x(), area.y() + offset, area.width(), area.height()).toAlignedRect();

    QStyleOption option;
    option.initFrom(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    if (foregroundRole() != QPalette::Text && isEnabled()) {
        context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
    }
    painter.translate(laid.topLeft());
    painter.setClipRect(laid.translated(-laid.x(), -laid.y()));
    document.documentLayout()->draw(&painter, context);
}

} // namespace stovrin::widgets
