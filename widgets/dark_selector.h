#pragma once

class QComboBox;

namespace stovrin::widgets {

// Gives a drop-down selector the dark look: the application is switched to the Fusion style (with drop-downs
// that open as plain lists), the selector gets an input-coloured field and body, theme text, an accent arrow
// and a 1-px line that turns from the border colour to the accent colour while the selector has keyboard focus,
// and the lists of all selectors' drop-downs get the dark list colours. Safe to call more than once.
void apply_dark_selector_look(QComboBox* selector);

// Whether the selector has been given the dark look.
bool has_dark_selector_look(const QComboBox* selector);

} // namespace stovrin::widgets
