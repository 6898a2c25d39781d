#include "widgets/clip_row.h"

namespace stovrin::styles {

ClipRow::ClipRow(QWidget* parent) : QWidget(parent), _content(new QWidget(this)) {}

QSize ClipRow::sizeHint() const {
    return _content->sizeHint();
}

QSize ClipRow::minimumSizeHint() const {
    return {0, _content->sizeHint().height()};
}

void ClipRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Always the natural width: a wider content would hand the spare width to the chips and stretch them.
    _content->setGeometry(0, 0, _content->sizeHint().width(), height());
}

} // namespace stovrin::styles
