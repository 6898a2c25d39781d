#pragma once

#include <QProxyStyle>

class QColor;
class QPainter;
class QRect;

namespace stovrin::widgets {

// Draws the 1-px line of the flat look just inside `rect` (in the painter's coordinates) in `color`. The line is
// filled on whole device pixels, as thick on every side as the whole device pixels one logical pixel holds: a pen
// stroked at a fractional scale factor falls between device pixels, and a side can come out blank.
void draw_frame_line(QPainter& painter, const QRect& rect, const QColor& color);
// The colour of a control's line: ACCENT while it has the focus, BORDER otherwise.
QColor frame_line_color(bool focused);

// Fusion, with the few changes the dark look needs where Fusion's own drawing cannot show it:
// - a drop-down opens as a plain list, which takes the list colours of the palette (Fusion's menu-like drop-down
//   takes the menu palette instead), and its current row shows without Fusion's tinted focus frame;
// - a selector marked by apply_dark_selector_look is drawn flat in the theme's colours, since Fusion derives its
//   border and bevels from the palette and cannot show them as set;
// - a FlatEntry gets no caret from Qt (it draws its own in the accent colour), its own mask character, and never
//   shows the last typed character of a masked value in clear.
class FlatStyle final : public QProxyStyle {
    Q_OBJECT

public:
    FlatStyle();

    // The marker that makes a selector take the flat drawing.
    static constexpr char DARK_SELECTOR_PROPERTY[] = "stovrin_dark_selector";

    // Makes a FlatStyle the application's style unless it already is (the application owns it); widgets that
    // exist are polished again.
    static void install_for_application();
    // An instance for a widget to set as its own style, owned by the application: a FlatEntry does, since
    // QLineEdit reads its mask character from its style only when built and when its own style changes.
    static QStyle* for_widget();

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

} // namespace stovrin::widgets
