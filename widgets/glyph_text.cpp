#include "widgets/glyph_text.h"

#include "widgets/theme.h"

#include <QStringList>

namespace stovrin::widgets {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Blocks and stretches whose characters are pictographs. Typographic symbols that prose uses as text (©, ™,
// arrows, bullets, dashes, geometric shapes) are left out, so they keep the font of the words around them.
constexpr Range GLYPH_RANGES[] = {
    {0x231A, 0x231B},   // watch, hourglass
    {0x2328, 0x2328},   // keyboard
    {0x23CF, 0x23CF},   // eject
    {0x23E9, 0x23F3},   // media controls, alarm clock, stopwatch, timer, hourglass flowing
    {0x23F8, 0x23FA},   // pause, stop, record
    {0x2600, 0x27BF},   // miscellaneous symbols (gear, warning sign) and dingbats (sparkles, check and cross marks)
    {0x2B05, 0x2B07},   // heavy arrows
    {0x2B1B, 0x2B1C},   // large squares
    {0x2B50, 0x2B50},   // star
    {0x2B55, 0x2B55},   // heavy circle
    {0x3030, 0x3030},   // wavy dash
    {0x303D, 0x303D},   // part alternation mark
    {0x3297, 0x3297},   // circled ideograph congratulation
    {0x3299, 0x3299},   // circled ideograph secret
    {0x1F000, 0x1FAFF}, // tiles, cards, enclosed letters and flags, pictographs, emoticons, transport, symbols
};

// Characters that never stand alone but belong to the pictograph before them: zero-width joiner, variation
// selectors, the combining keycap and the tag characters of subdivision flags.
bool is_joiner(char32_t c) {
    return c == 0x200D || c == 0xFE0E || c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

void install_font_substitutions() {
    QFont::insertSubstitutions(
        QString::fromLatin1(EMOJI_FAMILY),
        {QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"), QStringLiteral("Twemoji")});
    // Liberation Sans keeps the widths of the window's texts close to the designed ones, so that every style
    // chip fits the window's first width.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Open Sans"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Georgia"),
                               {QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"),
                                QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman")});
}

bool is_glyph(char32_t code_point) {
    for (const Range& r : GLYPH_RANGES) {
        if (code_point < r.first) {
            return false;
        }
        if (code_point <= r.last) {
            return true;
        }
    }
    return false;
}

QList<GlyphRun> split_glyph_runs(const QString& text) {
    QList<GlyphRun> runs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        // A joiner continues a glyph run; anywhere else it is ordinary text.
        const bool glyph = is_glyph(c) || (is_joiner(c) && !runs.isEmpty() && runs.last().glyph);
        if (runs.isEmpty() || runs.last().glyph != glyph) {
            runs.append(GlyphRun{QString(), glyph});
        }
        runs.last().text.append(text.mid(i, width));
        i += width;
    }
    return runs;
}

QFont glyph_font(const QFont& text_font) {
    QFont font(QString::fromLatin1(EMOJI_FAMILY));
    if (text_font.pixelSize() > 0) {
        font.setPixelSize(text_font.pixelSize());
    } else {
        font.setPointSizeF(text_font.pointSizeF());
    }
    return font;
}

QString glyph_rich_text(const QString& plain) {
    // pre-wrap keeps runs of spaces and line breaks as typed and still lets a long label wrap.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    const QString glyph_open =
        QStringLiteral("<span style=\"font-family:'%1'\">").arg(QString::fromLatin1(EMOJI_FAMILY));
    for (const GlyphRun& run : split_glyph_runs(plain)) {
        if (run.glyph) {
            html += glyph_open + run.text.toHtmlEscaped() + QStringLiteral("</span>");
        } else {
            html += run.text.toHtmlEscaped();
        }
    }
    html += QStringLiteral("</span>");
    return html;
}

} // namespace stovrin::widgets
