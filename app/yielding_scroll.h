#pragma once

#include <QScrollArea>

namespace stovrin {

// A region of the window shown whole wherever the window has room for it, which gives up height only once the
// window's other regions are at their least: then its content scrolls, and a control that the keyboard focus
// reaches in it is scrolled into view. `regions` is the widget whose layout holds the region among the others;
// the region never shrinks below `floor`.
class YieldingScroll final : public QScrollArea {
    Q_OBJECT

public:
    YieldingScroll(QWidget* content, QWidget* regions, int floor);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The least height the region may take as the window stands: its content's whole height, less what the other
    // regions at their least leave it.
    void _fit();

    QWidget* _regions;
    int _floor;
};

} // namespace stovrin
