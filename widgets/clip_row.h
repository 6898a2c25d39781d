#pragma once

#include <QWidget>

namespace stovrin::styles {

// A row that lays its children out at their natural widths and clips what does not fit on the right,
// instead of squeezing them or forcing the window wider.
class ClipRow final : public QWidget {
    Q_OBJECT

public:
    explicit ClipRow(QWidget* parent);

    QWidget* content() const { return _content; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _content;
};

} // namespace stovrin::styles
