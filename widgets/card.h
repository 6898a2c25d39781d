#pragma once

#include <QFrame>
#include <QMargins>

namespace stovrin::widgets {

// The bordered container of the dark look: card background and a 1-px border line on all four sides. The
// inner padding is the card's contents margins outside the line, so a layout set on the card with zero margins
// of its own keeps its content that far inside the line.
class Card : public QFrame {
    Q_OBJECT

public:
    explicit Card(QWidget* parent, QMargins padding = {});

    // The space between the border line and the content.
    QMargins padding() const { return _padding; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMargins _padding;
};

} // namespace stovrin::widgets
