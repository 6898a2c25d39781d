#pragma once

#include <QSplitter>

namespace stovrin::widgets {

// A vertical split pane with a flat 8-px sash that resizes its parts while the sash is dragged, and shares a
// change of its own height among the parts in proportion to their current heights.
class ProportionalSplitter final : public QSplitter {
    Q_OBJECT

public:
    explicit ProportionalSplitter(QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace stovrin::widgets
