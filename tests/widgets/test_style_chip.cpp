/*
 * Renders the chip beside a QLabel that carries an equivalent style sheet, and requires equal size
 * hints and identical pixels. The data slot supplies rows of text, colours and extra size, and the
 * slot of the same name without the suffix runs once for each row. The application-wide style is
 * installed once, before the first row, so both widgets are drawn under it.
 */
#include "widgets/flat_style.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using stovrin::widgets::StyleChip;
using stovrin::widgets::Theme;

namespace {

struct Colours {
    const char* background;
    const char* text;
    const char* border;
};

} // namespace

// QFETCH and addColumn carry the struct through Qt's meta-type system, which needs this
// declaration at global scope, before its first use there.
Q_DECLARE_METATYPE(Colours)

class TestStyleChip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { stovrin::widgets::FlatStyle::install_for_application(); }

    void looks_like_a_bordered_label_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Colours>("colours");
        QTest::addColumn<QSize>("extra");

        const Colours plain{Theme::BG_CARD, Theme::FG, Theme::BORDER};
        const Colours current{Theme::ACCENT_DIM, Theme::FG_BRIGHT, Theme::ACCENT};
        const Colours hovered{Theme::BG_HOVER, Theme::FG, Theme::BORDER};
        QTest::newRow("plain") << u"Dark & Gothic"_s << plain << QSize();
        QTest::newRow("current") << u"Romance"_s << current << QSize();
        QTest::newRow("hovered") << u"Sci-Fi / Speculative"_s << hovered << QSize();
        // Makes both widgets 17 px wider and 9 px taller than the hint, so that the placement of
        // the text in spare room is compared too.
        QTest::newRow("stretched by a layout") << u"Custom"_s << plain << QSize(17, 9);
    }

    // The chip is the label its look was first written as: a QLabel styled by a style sheet with a 1-px border
    // and 5 x 12 px of padding. Same size, same pixels.
    void looks_like_a_bordered_label() {
        QFETCH(QString, name);
        QFETCH(Colours, colours);
        QFETCH(QSize, extra);

        QWidget parent;
        QLabel reference(name, &parent);
        reference.setFont(Theme::FONT_SM.font());
        reference.setTextFormat(Qt::PlainText);
        // A negative indent lets QLabel derive one from the font when it has a frame; zero leaves
        // the padding to the style sheet.
        reference.setIndent(0);
        reference.setMargin(0);
        reference.setStyleSheet(
            u"QLabel { background-color: %1; color: %2; border: 1px solid %3; padding: 5px 12px; }"_s.arg(
                QLatin1String(colours.background), QLatin1String(colours.text), QLatin1String(colours.border)));
        StyleChip chip(name, &parent);
        chip.set_colors(colours.background, colours.text, colours.border);

        // Neither widget is ever shown, so polishing is requested here, before the size hints that
        // depend on style and font are read.
        reference.ensurePolished();
        chip.ensurePolished();
        QCOMPARE(chip.sizeHint(), reference.sizeHint());
        QCOMPARE(chip.minimumSizeHint(), reference.minimumSizeHint());
        const QSize size = reference.sizeHint() + extra;
        reference.resize(size);
        chip.resize(size);
        QVERIFY2(chip.grab().toImage() == reference.grab().toImage(), "the chip's pixels differ from the label's");
    }
};

QTEST_MAIN(TestStyleChip)
#include "test_style_chip.moc"
