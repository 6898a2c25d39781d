#include "widgets/clip_row.h"

#include <QApplication>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace stovrin::widgets {
namespace {

// Pixels per line of a wheel notch, as Qt's scroll areas move; a notch moves QApplication::wheelScrollLines() lines.
constexpr int WHEEL_LINE = 20;
// The angle of one wheel notch, in eighths of a degree.
constexpr int NOTCH = 120;

} // namespace

ClipRow::ClipRow(QWidget* parent) : QWidget(parent), _content(new QWidget(this)) {}

QSize ClipRow::sizeHint() const {
    return _content->sizeHint();
}

QSize ClipRow::minimumSizeHint() const {
    return {0, _content->sizeHint().height()};
}

void ClipRow::ensure_visible(QWidget* child) {
    if (!isVisible()) {
        _shown_on_show = child;
        return;
    }
    const QRect place(child->mapTo(_content, QPoint(0, 0)), child->size());
    int offset = _offset;
    if (place.right() + 1 - offset > width()) {
        offset = place.right() + 1 - width();
    }
    if (place.left() - offset < 0) {
        offset = place.left();
    }
    _move_to(offset);
}

void ClipRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Always the natural width: a wider content would hand the spare width to the chips and stretch them.
    _content->setGeometry(-_offset, 0, _content->sizeHint().width(), height());
    // A wider row has less to hide; once everything fits the content is back at the left edge.
    _move_to(_offset);
}

void ClipRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The content is laid out by now, so the child's place is known.
    if (QWidget* child = _shown_on_show.data()) {
        _shown_on_show.clear();
        ensure_visible(child);
    }
}

void ClipRow::wheelEvent(QWheelEvent* event) {
    if (_max_offset() == 0) {
        event->ignore();
        return;
    }
    // Either direction of the wheel moves the row: a vertical wheel is what most pointers have.
    const auto along = [](QPoint delta) { return std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y(); };
    const int pixels = event->pixelDelta().isNull()
                           ? along(event->angleDelta()) * QApplication::wheelScrollLines() * WHEEL_LINE / NOTCH
                           : along(event->pixelDelta());
    _move_to(_offset - pixels);
    event->accept();
}

int ClipRow::_max_offset() const {
    // The children, not the content's natural width: a layout's spacing after the last child is nothing to show.
    const QRect children = _content->childrenRect();
    return children.isEmpty() ? 0 : std::max(0, children.right() + 1 - width());
}

void ClipRow::_move_to(int offset) {
    _offset = std::clamp(offset, 0, _max_offset());
    if (_content->x() != -_offset) {
        _content->move(-_offset, 0);
    }
}

} // namespace stovrin::widgets
