#pragma once

#include "widgets/glyph_label.h"

#include <QString>

namespace stovrin::widgets {

// The window's one-line status: a label that shows a status text, its pictographs drawn in colour, and has each
// new text heard by assistive technology as it comes, without the keyboard focus moving to it.
class StatusLine final : public GlyphLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent);

    // Shows `text`; while the line is on screen, announces it.
    void show_status(const QString& text);
    // The text last shown.
    QString status() const { return text(); }
};

} // namespace stovrin::widgets
