#pragma once

#include <QFont>
#include <QList>
#include <QString>

namespace stovrin::widgets {

// Maps the window's font families onto what the system has, above all "Segoe UI Emoji" onto a colour emoji
// font. Call once after the QApplication exists and before any widget is built.
void install_font_substitutions();

// True for the code points that the window draws as pictographs (⚠, ⚙, ✨, 📂, 🐾 ...): they are drawn from
// the emoji family, everything else from the surrounding text's own font.
bool is_glyph(char32_t code_point);

// One stretch of a text: pictographs (with their joiners and variation selectors) or ordinary text.
struct GlyphRun {
    QString text;
    bool glyph = false;

    bool operator==(const GlyphRun&) const = default;
};

// Splits a text into alternating glyph and text runs; joining them gives the text back.
QList<GlyphRun> split_glyph_runs(const QString& text);

// The font in which glyphs are drawn next to text set in `text_font`: the emoji family at the same size.
QFont glyph_font(const QFont& text_font);

// Qt rich text for a label: the text HTML-escaped with its white space kept, each glyph run in a span of the
// emoji family, so that pictographs show in colour while the words keep the label's font.
QString glyph_rich_text(const QString& plain);

} // namespace stovrin::widgets
