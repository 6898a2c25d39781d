#pragma once

namespace stovrin::widgets {

// Makes the push buttons of the dark look, the flat buttons and the style chips, known to the platform's
// accessibility interface. Assistive technology sees each as a push button with one press action that does what
// a pointer press does: a flat button named by its text and disabled while it ignores presses, a style chip named
// by its style and checked while its style is the current one. The entries, the status line and the cards get
// their interfaces from text_accessibility (accessible_text.h). Call it once the application object exists;
// calling it again changes nothing.
void install_accessibility();

} // namespace stovrin::widgets
