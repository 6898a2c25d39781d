#include "app/yielding_scroll.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>

#include <algorithm>

namespace stovrin {

YieldingScroll::YieldingScroll(QWidget* content, QWidget* regions, int floor)
    : QScrollArea(content->parentWidget()), _regions(regions), _floor(floor) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // Seen through: the region looks as its content does where it is shown whole.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Never taller than its content; the layout gives it up to that height and no more.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setFocusPolicy(Qt::NoFocus);
    setWidget(content);
    content->setAutoFillBackground(false);
    _regions->installEventFilter(this);
    content->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The whole control, not only its text cursor as ensureWidgetVisible would show of an entry.
        if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now)) {
            const QRect shown(now->mapTo(widget(), QPoint()), now->size());
            ensureVisible(shown.center().x(), shown.center().y(), shown.width() / 2 + 1, shown.height() / 2 + 1);
        }
    });
    _fit();
}

QSize YieldingScroll::sizeHint() const {
    return widget() != nullptr ? widget()->sizeHint() : QScrollArea::sizeHint();
}

QSize YieldingScroll::minimumSizeHint() const {
    return {widget() != nullptr ? widget()->minimumSizeHint().width() : 0, std::min(_floor, sizeHint().height())};
}

bool YieldingScroll::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _regions && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) ||
        (watched == widget() && event->type() == QEvent::LayoutRequest)) {
        _fit();
    }
    return QScrollArea::eventFilter(watched, event);
}

void YieldingScroll::_fit() {
    const QLayout* layout = _regions->layout();
    if (layout == nullptr || widget() == nullptr) {
        return;
    }
    const int whole = sizeHint().height();
    if (whole < 0) {
        return;
    }
    // What the other regions need at their least: the layout's least height holds this region's at its present one.
    const int others = layout->minimumSize().height() - minimumHeight();
    const int room = _regions->height() - others;
    const int least = std::clamp(room, std::min(_floor, whole), whole);
    if (least != minimumHeight()) {
        setMinimumHeight(least);
    }
}

} // namespace stovrin
