/*
 * Checks how emoji glyphs are told from words: character by character, as runs of a text, and as
 * rich text that puts the glyphs in the emoji family. The value cases compare results row by row,
 * rich_text loads the markup into a QTextDocument and walks its fragments, and
 * glyphs_show_in_colour renders a label and measures its pixels. Checks that need the colour font
 * itself are skipped where it is not installed.
 */
#include "widgets/glyph_text.h"
#include "widgets/theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::StringLiterals;
using stovrin::widgets::EMOJI_FAMILY;
using stovrin::widgets::glyph_rich_text;
using stovrin::widgets::is_glyph;
using stovrin::widgets::split_glyph_runs;
using stovrin::widgets::Theme;

namespace {

// The family that the markup names; the installed substitutions lead from it to COLOUR_EMOJI_FONT.
const QString EMOJI = QString::fromLatin1(EMOJI_FAMILY);
const QString COLOUR_EMOJI_FONT = u"Noto Color Emoji"_s;

// Texts that the window shows with glyphs.
QStringList window_texts() {
    return {
        u"\u26A0  API keys are stored locally on your machine."_s,
        u"\u23F3  Refining your prose\u2026"_s,
        u"\u2705  Done \u2014 prose refined!"_s,
        u"\u274C  Error \u2014 see details"_s,
        u"\U0001F4CB  Copied to clipboard"_s,
        u"\U0001F43E"_s,
    };
}

// The zero-width joiner and the emoji variation selector: is_glyph is false for both, yet within a
// sequence they belong to the glyph's run, so the check by character in rich_text passes over
// them.
bool is_joiner(char32_t c) {
    return c == 0x200D || c == 0xFE0F;
}

} // namespace

class TestGlyphText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { stovrin::widgets::install_font_substitutions(); }

    void emoji_family_resolves_to_colour_font() {
        // Checked ahead of the skip, so the substitution itself is tested even on a machine
        // without the font.
        QVERIFY(QFont::substitutes(EMOJI).contains(COLOUR_EMOJI_FONT, Qt::CaseInsensitive));
        if (!QFontDatabase::families().contains(COLOUR_EMOJI_FONT)) {
            QSKIP("no colour emoji font installed");
        }
        // QFontInfo reports the family that is really used, where QFont would only repeat the one
        // asked for.
        QCOMPARE(QFontInfo(QFont(EMOJI)).family(), COLOUR_EMOJI_FONT);
        // The words' families never fall to the emoji font.
        QVERIFY(QFontInfo(Theme::FONT.font()).family() != COLOUR_EMOJI_FONT);
        QVERIFY(QFontInfo(Theme::FONT_PROSE.font()).family() != COLOUR_EMOJI_FONT);
    }

    void is_glyph_data() {
        QTest::addColumn<uint>("code_point");
        QTest::addColumn<bool>("glyph");

        const uint glyphs[] = {0x1F43E, 0x2699, 0x2728, 0x1F4C2, 0x1F4BE, 0x1F4CB, 0x26A0,
                               0x23F3,  0x2705, 0x274C, 0x1F600, 0x1F680, 0x1F9E1, 0x2B50};
        for (const uint c : glyphs) {
            QTest::addRow("U+%04X", c) << c << true;
        }
        // Characters of the window's words: letters, digits, space, bullet, em dash, ellipsis, and the
        // typographic symbols that prose uses as text.
        const uint text[] = {u'A', u'0', u' ', 0x2022, 0x2014, 0x2026, 0x00A9, 0x2122, 0x2192, 0x25B6, 0xFE0F, 0x200D};
        for (const uint c : text) {
            // The name is padded to four digits: u'A' gives the row U+0041.
            QTest::addRow("U+%04X", c) << c << false;
        }
    }

    void is_glyph() {
        QFETCH(uint, code_point);
        QFETCH(bool, glyph);
        // The slot of the same name hides the function inside this class, so the leading :: is
        // needed to reach it.
        QCOMPARE(::is_glyph(code_point), glyph);
    }

    // The lists run in parallel: entry i of glyphs says whether entry i of runs is a glyph run. In
    // the row with U+2699, the spaces go with the words, giving U+2699 with true and "  Settings"
    // with false.
    void runs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<QList<bool>>("glyphs");

        // An empty text has no runs at all, rather than one empty run.
        QTest::newRow("empty") << QString() << QStringList() << QList<bool>();
        QTest::newRow("words alone") << u"Ready"_s << QStringList{u"Ready"_s} << QList<bool>{false};
        QTest::newRow("glyph, two spaces, words")
            << u"\u2699  Settings"_s << QStringList{u"\u2699"_s, u"  Settings"_s} << QList<bool>{true, false};
        // This glyph takes two UTF-16 units, which must not be parted.
        QTest::newRow("glyph outside the BMP")
            << u"\U0001F4C2  Load"_s << QStringList{u"\U0001F4C2"_s, u"  Load"_s} << QList<bool>{true, false};
        QTest::newRow("glyphs side by side")
            << u"a\u2728\U0001F43Eb"_s << QStringList{u"a"_s, u"\u2728\U0001F43E"_s, u"b"_s}
            << QList<bool>{false, true, false};
        // Five code points in seven UTF-16 units stay one run, because the joiner and the selector
        // follow a glyph.
        QTest::newRow("joined sequence with selector")
            << u"\U0001F469\u200D\U0001F4BB\u2764\uFE0F!"_s
            << QStringList{u"\U0001F469\u200D\U0001F4BB\u2764\uFE0F"_s, u"!"_s} << QList<bool>{true, false};
        QTest::newRow("selector after a letter stays text")
            << u"a\uFE0F"_s << QStringList{u"a\uFE0F"_s} << QList<bool>{false};
    }

    void runs() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QFETCH(QList<bool>, glyphs);

        QStringList got;
        QList<bool> got_glyphs;
        // Texts and flags are collected apart, so a failure shows whether the cutting or the
        // marking went wrong.
        for (const auto& run : split_glyph_runs(text)) {
            got.append(run.text);
            got_glyphs.append(run.glyph);
        }
        QCOMPARE(got, runs);
        QCOMPARE(got_glyphs, glyphs);
    }

    void rich_text_data() {
        // One column is enough, since the text that went in is also the text expected back.
        QTest::addColumn<QString>("plain");
        for (const QString& text : window_texts()) {
            QTest::newRow(qPrintable(text)) << text;
        }
        QTest::newRow("markup characters") << u"<b>a & b</b> \"q\" \u2728"_s;
        QTest::newRow("spaces at both ends and inside") << u"  \u2699   x  "_s;
        // toPlainText writes a line feed for a new block and for a line separator alike, so either
        // form of break passes.
        QTest::newRow("two lines") << u"line one \u2728\nline two"_s;
        QTest::newRow("joined sequence") << u"\U0001F469\u200D\U0001F4BB coder"_s;
    }

    // As a label shows it: the same text, spaces kept, every glyph in the emoji family and every other
    // character in the label's own font.
    void rich_text() {
        QFETCH(QString, plain);

        const QString html = glyph_rich_text(plain);
        // A QLabel left at its automatic text format uses this same test to choose between markup
        // and plain text, and glyphs_show_in_colour relies on that.
        QVERIFY(Qt::mightBeRichText(html));
        QTextDocument document;
        document.setDefaultFont(Theme::FONT_SM.font());
        document.setHtml(html);
        // toPlainText turns no-break spaces into ordinary ones, so markup may use them to keep
        // runs of spaces.
        QCOMPARE(document.toPlainText(), plain);

        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // A fragment that sets no family has an empty list here and so counts as the
                // label's own font.
                const bool emoji = fragment.charFormat().fontFamilies().toStringList().contains(EMOJI);
                // By code point, since one half of a surrogate pair would mean nothing to
                // is_glyph.
                for (const char32_t c : fragment.text().toUcs4()) {
                    if (!is_joiner(c)) {
                        // Equality checks both directions: a glyph outside the emoji family fails,
                        // and so does a letter inside it.
                        QVERIFY2(
                            ::is_glyph(c) == emoji,
                            qPrintable(u"U+%1 in \"%2\""_s.arg(uint(c), 4, 16, QLatin1Char('0')).arg(fragment.text())));
                    }
                }
            }
        }
    }

    void glyphs_show_in_colour_data() {
        QTest::addColumn<QString>("text");
        for (const QString& text : window_texts()) {
            // Two UTF-16 units hold either a whole surrogate pair, as for U+1F4CB, or a glyph and
            // the space after it, as for U+26A0.
            QTest::newRow(qPrintable(text.left(2))) << text;
        }
        for (const char16_t* glyph : {u"\u2699", u"\u2728", u"\U0001F4C2", u"\U0001F4BE"}) {
            const QString text = QString::fromUtf16(glyph) + u"  Label"_s;
            QTest::newRow(qPrintable(text)) << text;
        }
    }

    // A label in grey on the window background: a glyph drawn from a monochrome font gives only shades
    // between those two colours, a colour emoji gives pixels far off that line.
    void glyphs_show_in_colour() {
        QFETCH(QString, text);
        if (!QFontDatabase::families().contains(COLOUR_EMOJI_FONT)) {
            QSKIP("no colour emoji font installed");
        }

        QLabel label(glyph_rich_text(text));
        label.setFont(Theme::FONT_SM.font());
        QPalette palette = label.palette();
        const QColor ink = Theme::color(Theme::FG_DIM);
        const QColor paper = Theme::color(Theme::BG);
        palette.setColor(QPalette::Window, paper);
        palette.setColor(QPalette::WindowText, ink);
        label.setPalette(palette);
        label.setAutoFillBackground(true);
        label.adjustSize();
        const QImage image = label.grab().toImage();

        const auto off_grey_line = [&](const QColor& c) {
            // Distance from the segment between paper and ink, in RGB.
            const double d[3] = {double(ink.red() - paper.red()), double(ink.green() - paper.green()),
                                 double(ink.blue() - paper.blue())};
            const double p[3] = {double(c.red() - paper.red()), double(c.green() - paper.green()),
                                 double(c.blue() - paper.blue())};
            // The pixel's projection onto the line from paper (0) to ink (1), clamped so that
            // colours past either end are measured to that end. With paper (0,0,0) and ink
            // (100,100,100), a pixel (50,50,50) gives t = 0.5 and distance 0, while (200,50,50)
            // gives t = 1 and about 122. Ink and paper must differ, or the divisor is zero.
            const double t = std::clamp(
                (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.0, 1.0);
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += (p[k] - t * d[k]) * (p[k] - t * d[k]);
            }
            return std::sqrt(sum);
        };
        // The maximum counts, not an average: the words and the background lie near the line and
        // would drown a small glyph.
        double farthest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                farthest = std::max(farthest, off_grey_line(image.pixelColor(x, y)));
            }
        }
        QVERIFY2(farthest > 60, qPrintable(QString::number(farthest)));
    }
};

QTEST_MAIN(TestGlyphText)
#include "test_glyph_text.moc"
