#include "widgets/flat_style.h"

#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cmath>

namespace stovrin::widgets {
namespace {

constexpr qreal ARROW_HALF_WIDTH = 4;
constexpr qreal ARROW_HEIGHT = 4;
constexpr char16_t DEFAULT_MASK = u'\u2022';
// A scale factor a hair below a whole number still holds that many device pixels in a logical one.
constexpr qreal SCALE_SLACK = 1e-6;

// The whole device pixels in one logical pixel along an axis that `scale` stretches; never less than one.
int whole_device_pixels(qreal scale) {
    return std::max(1, static_cast<int>(std::floor(std::abs(scale) + SCALE_SLACK)));
}

} // namespace

QColor frame_line_color(bool focused) {
    return Theme::color(focused ? Theme::ACCENT : Theme::BORDER);
}

void draw_frame_line(QPainter& painter, const QRect& rect, const QColor& color) {
    const QTransform to_device = painter.deviceTransform();
    bool invertible = false;
    const QTransform to_logical = to_device.inverted(&invertible);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!invertible || to_device.type() > QTransform::TxScale) {
        // Turned or sheared, the line has no pixel grid to follow.
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        painter.restore();
        return;
    }
    // The device pixels whose centres the rectangle covers, which are the ones Qt fills for it and for the
    // widgets beside it; the line keeps to the outermost of them.
    const QRectF device = to_device.mapRect(QRectF(rect));
    const int left = qRound(device.left());
    const int top = qRound(device.top());
    const int width = qRound(device.right()) - left;
    const int height = qRound(device.bottom()) - top;
    if (width > 0 && height > 0) {
        const int across = std::min(width, whole_device_pixels(to_device.m11()));
        const int down = std::min(height, whole_device_pixels(to_device.m22()));
        // Mapped back, each side lands on the same whole device pixels when the painter fills it.
        const auto fill = [&](int x, int y, int w, int h) {
            painter.fillRect(to_logical.mapRect(QRectF(x, y, w, h)), color);
        };
        fill(left, top, width, down);
        fill(left, top + height - down, width, down);
        fill(left, top, across, height);
        fill(left + width - across, top, across, height);
    }
    painter.restore();
}

FlatStyle::FlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void FlatStyle::install_for_application() {
    if (qobject_cast<FlatStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new FlatStyle);
    }
}

QStyle* FlatStyle::for_widget() {
    static QPointer<FlatStyle> style;
    if (style.isNull()) {
        style = new FlatStyle;
        style->setParent(qApp);
    }
    return style.data();
}

int FlatStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_TextCursorWidth && qobject_cast<const FlatEntry*>(widget) != nullptr) {
        return 0;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int FlatStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* data) const {
    if (hint == SH_ComboBox_Popup) {
        return 0;
    }
    if (const auto* entry = qobject_cast<const FlatEntry*>(widget)) {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return entry->show_char ? entry->show_char->unicode() : DEFAULT_MASK;
        }
        if (hint == SH_LineEdit_PasswordMaskDelay) {
            return 0;
        }
    }
    return QProxyStyle::styleHint(hint, option, widget, data);
}

void FlatStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    // In a drop-down list the current row is the selected one, which shows flat in the selection colours.
    if (element == PE_FrameFocusRect && widget != nullptr && widget->inherits("QComboBoxListView")) {
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FlatStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || combo == nullptr || widget == nullptr ||
        !widget->property(DARK_SELECTOR_PROPERTY).toBool()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->fillRect(combo->rect, combo->palette.color(QPalette::Base));
    const QRect arrow_button = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
    painter->fillRect(arrow_button, combo->palette.color(QPalette::Button));

    const bool focused = combo->state.testFlag(State_HasFocus);
    draw_frame_line(*painter, combo->rect, frame_line_color(focused));

    const QPointF centre = QRectF(arrow_button).center();
    const QPolygonF triangle{centre + QPointF(-ARROW_HALF_WIDTH, -ARROW_HEIGHT / 2),
                             centre + QPointF(ARROW_HALF_WIDTH, -ARROW_HEIGHT / 2),
                             centre + QPointF(0, ARROW_HEIGHT / 2)};
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::color(Theme::ACCENT));
    painter->drawPolygon(triangle);
    painter->restore();
}

} // namespace stovrin::widgets
