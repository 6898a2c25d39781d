/*
 * Draws the same text through GlyphLabel and through a QLabel that holds the markup of
 * glyph_rich_text, and demands equal sizes and equal pixels. Each data row pairs a text with a
 * Look, dress gives both labels that look, and their grabs are compared as images. A separate case
 * changes one label's text, font and wrapping in turn and checks that its measurements follow.
 */
#include "widgets/glyph_label.h"
#include "widgets/glyph_text.h"
#include "widgets/theme.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using stovrin::widgets::glyph_rich_text;
using stovrin::widgets::GlyphLabel;
using stovrin::widgets::Theme;

namespace {

// Rows that name only a font keep the defaults: left, vertically centred, unwrapped. The width is
// read only when wrap is set.
struct Look {
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = false;
    int width = 0; // a wrapping label's fixed width
};

// Both labels as the window makes them: a colour on a filled background.
template <typename Label> void dress(Label& label, const Look& look) {
    label.setFont(look.font);
    label.setAlignment(look.alignment);
    label.setWordWrap(look.wrap);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Theme::color(Theme::BG_CARD));
    palette.setColor(QPalette::WindowText, Theme::color(Theme::FG_DIM));
    label.setPalette(palette);
    label.setAutoFillBackground(true);
}

} // namespace

// Lets a Look travel through addColumn and QFETCH, which carry values by meta type. The macro
// specialises a Qt template, so it has to stand at global scope.
Q_DECLARE_METATYPE(Look)

class TestGlyphLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots, so the substitutions are in place before a
    // row's font is used.
    void initTestCase() { stovrin::widgets::install_font_substitutions(); }

    void draws_as_a_rich_text_label_does_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Look>("look");
        const QString disclaimer = u"\u26A0  API keys are stored locally on your machine. Nobody else is responsible "
                                   "for any charges incurred through your API token usage."_s;
        QTest::newRow("glyph and words") << u"\u23F3  Refining your prose\u2026"_s << Look{Theme::FONT_SM.font()};
        QTest::newRow("words only, an em dash")
            << u"Base URL  (optional \u2014 for custom endpoints)"_s << Look{Theme::FONT.font()};
        QTest::newRow("glyph alone, large") << u"\U0001F43E"_s << Look{QFont(u"Segoe UI Emoji"_s, 18)};
        QTest::newRow("centred") << u"\u2705  Done \u2014 prose refined!"_s
                                 << Look{Theme::FONT.font(), Qt::AlignCenter};
        QTest::newRow("right, top") << u"\u274C  Error"_s << Look{Theme::FONT.font(), Qt::AlignRight | Qt::AlignTop};
        QTest::newRow("wrapped, top left")
            << disclaimer << Look{Theme::FONT_XS.font(), Qt::AlignLeft | Qt::AlignTop, true, 300};
        QTest::newRow("wrapped, centred") << disclaimer << Look{Theme::FONT_SM.font(), Qt::AlignCenter, true, 240};
        // The reference gets this text through glyph_rich_text, the glyph label gets it raw; both
        // must show the brackets and the ampersand as characters.
        QTest::newRow("markup stays text") << u"<b>bold?</b> & \U0001F4CB  x < y"_s << Look{Theme::FONT.font()};
        // Ordinary HTML would collapse the four spaces into one, and the joiner ties two glyphs
        // into one sequence.
        QTest::newRow("runs of spaces and a joiner")
            << u"a    b \U0001F469\u200D\U0001F4BB  c"_s << Look{Theme::FONT.font()};
    }

    // The glyph label is the rich-text label without its repeated layouts: the same size and the same pixels.
    void draws_as_a_rich_text_label_does() {
        QFETCH(QString, text);
        QFETCH(Look, look);

        QLabel reference;
        reference.setTextFormat(Qt::RichText);
        reference.setText(glyph_rich_text(text));
        dress(reference, look);
        GlyphLabel label(nullptr, text);
        dress(label, look);
        QCOMPARE(label.text(), text);

        QSize size;
        if (look.wrap) {
            QCOMPARE(label.heightForWidth(look.width), reference.heightForWidth(look.width));
            // Seven pixels more than the wrapped text needs, so that top and centred alignment
            // give different pictures.
            size = QSize(look.width, reference.heightForWidth(look.width) + 7);
        } else {
            QCOMPARE(label.sizeHint(), reference.sizeHint());
            // Room to spare, so that the alignment shows.
            size = reference.sizeHint() + QSize(31, 9);
        }
        reference.resize(size);
        label.resize(size);
        const QImage expected = reference.grab().toImage();
        const QImage actual = label.grab().toImage();
        // Images of unequal size never compare equal, so this check tells a wrong size from wrong
        // pixels.
        QCOMPARE(actual.size(), expected.size());
        QVERIFY2(actual == expected, "the glyph label's pixels differ from the rich-text label's");
    }

    // A new text, font or width is laid out anew, not drawn from the layout of the old one.
    void follows_changes() {
        GlyphLabel label(nullptr, u"\u2705  Saved"_s);
        label.setFont(Theme::FONT.font());
        // Measured before the change, so that a layout kept from the old text would show as an
        // unchanged width.
        const QSize first = label.sizeHint();
        label.setText(u"\u2705  Saved to a file with a much longer name"_s);
        QVERIFY(label.sizeHint().width() > first.width());
        QFont larger = Theme::FONT.font();
        larger.setPointSize(larger.pointSize() * 2);
        label.setFont(larger);
        QVERIFY(label.sizeHint().height() > first.height());

        label.setWordWrap(true);
        // One label is asked for two widths in a row, so a height remembered for one must not
        // answer for the other.
        QVERIFY(label.heightForWidth(60) > label.heightForWidth(600));
    }
};

QTEST_MAIN(TestGlyphLabel)
#include "test_glyph_label.moc"
