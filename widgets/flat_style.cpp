#include "widgets/flat_style.h"

#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

namespace stovrin::widgets {
namespace {

constexpr qreal ARROW_HALF_WIDTH = 4;
constexpr qreal ARROW_HEIGHT = 4;
constexpr char16_t DEFAULT_MASK = u'\u2022';

} // namespace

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
    painter->setPen(Theme::color(focused ? Theme::ACCENT : Theme::BORDER));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(combo->rect.adjusted(0, 0, -1, -1));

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
