#include "widgets/dark_selector.h"

#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QPolygonF>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

namespace stovrin::widgets {
namespace {

// Marks the selectors that SelectorStyle draws in the dark look; every other selector keeps Fusion's.
constexpr char DARK_SELECTOR_PROPERTY[] = "stovrin_dark_selector";
constexpr qreal ARROW_HALF_WIDTH = 4;
constexpr qreal ARROW_HEIGHT = 4;

// Fusion with three changes: a drop-down opens as a plain list, which takes the list colours of the palette
// (Fusion's menu-like drop-down takes the menu palette instead); the list's current row shows without Fusion's
// tinted focus frame, so it is flat in the selection colours; and a marked selector is drawn flat in the theme's
// colours, since Fusion derives its border and bevels from the palette and cannot show them as set.
class SelectorStyle : public QProxyStyle {
public:
    SelectorStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ComboBox_Popup) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    // Fusion lays a tinted focus frame over the current row; in a drop-down list the current row is the
    // selected one, which shows flat in the selection colours instead.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect && widget != nullptr && widget->inherits("QComboBoxListView")) {
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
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
};

void set_for_enabled_states(QPalette& palette, QPalette::ColorRole role, const char* color) {
    palette.setColor(QPalette::Active, role, Theme::color(color));
    palette.setColor(QPalette::Inactive, role, Theme::color(color));
}

} // namespace

void apply_dark_selector_look(QComboBox* selector) {
    if (dynamic_cast<SelectorStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new SelectorStyle);
    }
    if (selector == nullptr) {
        return;
    }

    // A read-only selector shows its field in these colours whether or not it has focus; only the line changes.
    QPalette look = selector->palette();
    for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window, QPalette::Light, QPalette::Dark}) {
        set_for_enabled_states(look, role, Theme::BG_INPUT);
    }
    for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
        set_for_enabled_states(look, role, Theme::FG);
    }
    set_for_enabled_states(look, QPalette::Highlight, Theme::ACCENT);
    set_for_enabled_states(look, QPalette::HighlightedText, Theme::BG);
    selector->setPalette(look);
    selector->setProperty(DARK_SELECTOR_PROPERTY, true);
    selector->update();

    QPalette lists;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        lists.setColor(group, QPalette::Base, Theme::color(Theme::BG_INPUT));
        lists.setColor(group, QPalette::Text, Theme::color(Theme::FG));
        lists.setColor(group, QPalette::Highlight, Theme::color(Theme::ACCENT));
        lists.setColor(group, QPalette::HighlightedText, Theme::color(Theme::BG));
    }
    QApplication::setPalette(lists, "QComboBoxListView");
}

bool has_dark_selector_look(const QComboBox* selector) {
    return selector->property(DARK_SELECTOR_PROPERTY).toBool();
}

} // namespace stovrin::widgets
