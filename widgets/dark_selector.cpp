/*
 * Puts one combo box, and the drop-down lists of all of them, into the theme's dark colours. The
 * selector carries its own palette and a dynamic property that marks it as dark, while the lists
 * are coloured through an application-wide palette for their widget class.
 */
#include "widgets/dark_selector.h"

#include "widgets/flat_style.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QComboBox>

namespace stovrin::widgets {
namespace {

// Disabled colours keep what the palette already had, since only the other two groups are written.
void set_for_enabled_states(QPalette& palette, QPalette::ColorRole role, const char* color) {
    palette.setColor(QPalette::Active, role, Theme::color(color));
    palette.setColor(QPalette::Inactive, role, Theme::color(color));
}

} // namespace

void apply_dark_selector_look(QComboBox* selector) {
    // Runs before the null check, so a null selector still switches the application's style.
    FlatStyle::install_for_application();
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
    selector->setProperty(FlatStyle::DARK_SELECTOR_PROPERTY, true);
    // Setting a dynamic property does not itself schedule a repaint.
    selector->update();

    QPalette lists;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        lists.setColor(group, QPalette::Base, Theme::color(Theme::BG_INPUT));
        lists.setColor(group, QPalette::Text, Theme::color(Theme::FG));
        lists.setColor(group, QPalette::Highlight, Theme::color(Theme::ACCENT));
        lists.setColor(group, QPalette::HighlightedText, Theme::color(Theme::BG));
    }
    // Keyed by class name, so it reaches lists of selectors never passed here; repeated calls set
    // the same colours again.
    QApplication::setPalette(lists, "QComboBoxListView");
}

// The selector must not be null; one never marked has an invalid property value, which reads as
// false.
bool has_dark_selector_look(const QComboBox* selector) {
    return selector->property(FlatStyle::DARK_SELECTOR_PROPERTY).toBool();
}

} // namespace stovrin::widgets
