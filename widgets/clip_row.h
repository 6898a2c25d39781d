#pragma once

#include <QPointer>
#include <QWidget>

namespace stovrin::widgets {

// A row that lays its children out at their natural widths and, when they do not fit, shows the part that the
// mouse wheel moves it to (either wheel direction) instead of squeezing them or forcing the window wider. It draws
// no scroll bar: a row that fits looks and behaves as a plain row.
class ClipRow final : public QWidget {
    Q_OBJECT

public:
    explicit ClipRow(QWidget* parent);

    QWidget* content() const { return _content; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How far the content is moved to the left; 0 while it fits.
    int offset() const { return _offset; }
    // Moves the content the least that shows `child` (a widget of the content) whole, or its left part when it is
    // wider than the row. A row not yet shown does so when it shows.
    void ensure_visible(QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The furthest the content can move: the width of its children past the row's right edge.
    int _max_offset() const;
    void _move_to(int offset);

    QWidget* _content;
    int _offset = 0;
    QPointer<QWidget> _shown_on_show;
};

} // namespace stovrin::widgets
