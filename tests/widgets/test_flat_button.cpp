/*
 * Drives FlatButton with synthetic events and checks its pixels, its stored colours and how often
 * its command runs. The data functions list events, sizes or labels with the expected result, and
 * the test of the same name builds a fresh button for each row. Buttons are mostly rendered with
 * grab(), which needs no visible window; only the focus and layout test shows one. The label tests
 * rebuild the expected position or image from the button's own font and colours, so they do not
 * depend on which fonts are installed to give a fixed pixel result.
 */
#include "widgets/flat_button.h"
#include "widgets/glyph_text.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace Qt::StringLiterals;
using stovrin::widgets::FlatButton;
using stovrin::widgets::Theme;

namespace {

QColor theme(const char* name) {
    return Theme::color(name);
}

// grab() renders the widget even if it was never shown, and pixel (x, y) of the image is then
// point (x, y) of the widget.
QImage image_of(QWidget& widget) {
    return widget.grab().toImage();
}

// Colours are compared as "#rrggbb" strings, which keeps failure messages readable and leaves
// alpha out.
QString name_at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).name();
}

// A parent that fills its own background, so the button's surface takes that colour.
struct FilledParent {
    QWidget widget;

    explicit FilledParent(const char* color) {
        QPalette palette = widget.palette();
        // Child widgets inherit this palette entry, but not the auto-fill flag set below. The
        // "inherits a set background" case relies on that difference.
        palette.setColor(QPalette::Window, theme(color));
        widget.setPalette(palette);
        widget.setAutoFillBackground(true);
    }
};

void send_enter(QWidget* widget) {
    // Hover is simulated by delivering the event directly, so the result does not depend on where
    // the real pointer is. sendEvent() returns after the event was handled and takes no ownership,
    // so an event on the stack is fine.
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(widget, &event);
}

void send_leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// The horizontal extent of the label's ink: pixels inside the shape that are not the shape's own colour.
std::pair<int, int> label_ink(const QImage& image, const QColor& fill, int w, int h) {
    // The starting values describe an empty extent: with no ink the result is {w, -1}, and the
    // caller detects it by right < left.
    int left = w;
    int right = -1;
    // A margin of 5 px keeps the surface, the outline and the cut corners from counting as ink.
    // For a 90 x 36 button the scan covers columns 5 to 84 and rows 5 to 30.
    for (int y = 5; y < h - 5; ++y) {
        for (int x = 5; x < w - 5; ++x) {
            if (image.pixelColor(x, y) != fill) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

int channel_distance(const QColor& a, const QColor& b) {
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
}

// Meant for text, whose strokes may not cover a whole pixel; fills and edges are compared exactly
// instead.
bool close_to(const QColor& a, const QColor& b) {
    return channel_distance(a, b) <= 16;
}

QColor strongest_ink(const QImage& image, const QColor& fill, const QRect& area) {
    // Without any ink the fill comes back unchanged, so a missing label fails the later comparison
    // with the label colour.
    QColor strongest = fill;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (channel_distance(c, fill) > channel_distance(strongest, fill)) {
                strongest = c;
            }
        }
    }
    return strongest;
}

} // namespace

class TestFlatButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function, so the labels below are measured and
    // drawn with the substitutions in place.
    void initTestCase() { stovrin::widgets::install_font_substitutions(); }

    void looks_data() {
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("label");

        // The events are a comma-separated list. SkipEmptyParts turns "" into an empty list;
        // otherwise it would hold one empty string, which looks() would take for a call of
        // set_disabled(false).
        const auto row = [](const char* name, bool accent, const char* events, const char* shape, const char* edge,
                            const char* label) {
            QTest::newRow(name) << accent << QString::fromLatin1(events).split(u',', Qt::SkipEmptyParts)
                                << theme(shape).name() << theme(edge).name() << theme(label).name();
        };
        row("plain at rest", false, "", Theme::BG_CARD, Theme::BORDER, Theme::FG);
        row("plain hovered", false, "enter", Theme::BG_HOVER, Theme::BORDER, Theme::FG);
        row("plain left again", false, "enter,leave", Theme::BG_CARD, Theme::BORDER, Theme::FG);
        row("plain disabled", false, "disable", Theme::BORDER, Theme::BORDER, Theme::FG_DIM);
        row("plain disabled ignores hover", false, "disable,enter", Theme::BORDER, Theme::BORDER, Theme::FG_DIM);
        // No leave is sent here, yet the resting colour is expected: disabling drops the hover
        // state, and enabling does not bring it back until the next enter.
        row("plain enabled under pointer", false, "enter,disable,enable", Theme::BG_CARD, Theme::BORDER, Theme::FG);
        row("accent at rest", true, "", Theme::ACCENT, Theme::ACCENT, Theme::BG);
        row("accent hovered", true, "enter", Theme::ACCENT_DIM, Theme::ACCENT_DIM, Theme::BG);
        row("accent left again", true, "enter,leave", Theme::ACCENT, Theme::ACCENT, Theme::BG);
        row("accent disabled", true, "disable", Theme::BORDER, Theme::BORDER, Theme::FG_DIM);
        row("accent disabled ignores hover and leave", true, "disable,enter,leave", Theme::BORDER, Theme::BORDER,
            Theme::FG_DIM);
        row("accent disabled while hovered", true, "enter,disable", Theme::BORDER, Theme::BORDER, Theme::FG_DIM);
        row("accent enabled under pointer", true, "enter,disable,enable", Theme::ACCENT, Theme::ACCENT, Theme::BG);
        // A repeated disable must leave the disabled look as it is.
        row("accent disabled twice", true, "disable,disable", Theme::BORDER, Theme::BORDER, Theme::FG_DIM);
    }

    void looks() {
        QFETCH(bool, accent);
        QFETCH(QStringList, events);
        QFETCH(QString, shape);
        QFETCH(QString, edge);
        QFETCH(QString, label);

        // The parent is declared before the button so that the button is destroyed first and
        // detaches itself. In the reverse order the parent would try to delete a child that lives
        // on the stack.
        FilledParent parent(Theme::BG);
        // A wide label with stems that cover whole pixels, so the label colour shows unblended.
        FlatButton button(&parent.widget, QStringLiteral("HHHH IIII"), {}, accent, 120, 32);
        for (const QString& event : events) {
            if (event == QLatin1String("enter")) {
                send_enter(&button);
            } else if (event == QLatin1String("leave")) {
                send_leave(&button);
            } else {
                // Handles the remaining two events: "disable" passes true, "enable" passes false.
                button.set_disabled(event == QLatin1String("disable"));
            }
        }

        const QImage image = image_of(button);
        // In a 120 x 32 button, (8, 16) lies in the shape left of the label, and (60, 2) is the
        // middle of the top edge.
        QCOMPARE(name_at(image, 8, 16), shape);
        QCOMPARE(name_at(image, 60, 2), edge);
        // The stored colours are checked as well as the pixels, so a button that changes its state
        // without repainting, or the reverse, fails.
        QCOMPARE(button._bg.name(), shape);
        QCOMPARE(button.fg_color.name(), label);

        // The most strongly inked pixel of the label: fully covered by a stem, so in the label's own colour.
        const QColor ink = strongest_ink(image, QColor(shape), QRect(10, 6, 100, 20));
        // The searched area spans columns 10 to 109 and rows 6 to 25, inside the outline, so
        // neither edge nor surface can pass for label ink.
        QVERIFY2(close_to(ink, QColor(label)), qPrintable(ink.name()));
    }

    void shape_edges_data() {
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("stretched");

        for (const bool accent : {false, true}) {
            const char* kind = accent ? "accent" : "plain";
            // The size 141 x 36 brings in an odd width, where w / 2 rounds down to 70.
            for (const QSize size : {QSize(120, 32), QSize(90, 36), QSize(180, 40), QSize(141, 36)}) {
                QTest::addRow("%s %dx%d", kind, size.width(), size.height()) << accent << size << size;
            }
            // The widget becomes larger than the size it was built for. The shape must keep the
            // requested 90 x 36, and the rest of the 150 x 60 shows the surface.
            QTest::addRow("%s stretched by its layout", kind) << accent << QSize(90, 36) << QSize(150, 60);
        }
    }

    // The shape spans (2, 2) to (w - 2, h - 2) of the requested size: a plain outline lies on those lines, an
    // accent fill ends just inside them; each corner is cut 4 px along both edges, so the corner pixel itself
    // shows the surface.
    void shape_edges() {
        QFETCH(bool, accent);
        QFETCH(QSize, requested);
        QFETCH(QSize, stretched);

        FilledParent parent(Theme::BG);
        // The empty label keeps text away from the sampled points.
        FlatButton button(&parent.widget, QString(), {}, accent, requested.width(), requested.height());
        button.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button.resize(stretched);
        // Confirms that the resize was not clamped; if it were, the points beyond the requested
        // size would be skipped and the stretched row would prove nothing.
        QCOMPARE(button.size(), stretched);

        const QImage image = image_of(button);
        const int w = requested.width();
        const int h = requested.height();
        // For 120 x 32 the plain outline has its right edge at column 118 (w - 2), while the
        // accent fill ends at column 117 (w - 3).
        const int last = accent ? 3 : 2; // the last pixel column and row that the shape covers, from the far edge
        const QString surface = theme(Theme::BG).name();
        const QString edge = theme(accent ? Theme::ACCENT : Theme::BORDER).name();

        // Middles of the top, bottom, left and right edges. For a plain 120 x 32 button they are
        // (60, 2), (60, 30), (2, 16) and (118, 16).
        const QList<QPoint> edges{{w / 2, 2}, {w / 2, h - last}, {2, h / 2}, {w - last, h / 2}};
        for (const QPoint p : edges) {
            QVERIFY2(
                name_at(image, p.x(), p.y()) == edge,
                qPrintable(
                    QStringLiteral("edge at %1,%2 is %3").arg(p.x()).arg(p.y()).arg(name_at(image, p.x(), p.y()))));
        }
        // The first row lists points one pixel beyond each edge, the second the four corner pixels
        // of the shape, and the third two corners of the requested area and two points past that
        // area.
        const QList<QPoint> outside{{w / 2, 1}, {w / 2, h - last + 1}, {1, h / 2},     {w - last + 1, h / 2},
                                    {2, 2},     {w - last, 2},         {2, h - last},  {w - last, h - last},
                                    {0, 0},     {w - 1, h - 1},        {w + 2, h / 2}, {w / 2, h + 2}};
        for (const QPoint p : outside) {
            // The two points past the requested area exist only in the stretched rows, as (92, 18)
            // and (45, 38). Elsewhere they lie outside the image and have no colour to compare.
            if (p.x() >= stretched.width() || p.y() >= stretched.height()) {
                continue;
            }
            QVERIFY2(
                name_at(image, p.x(), p.y()) == surface,
                qPrintable(
                    QStringLiteral("surface at %1,%2 is %3").arg(p.x()).arg(p.y()).arg(name_at(image, p.x(), p.y()))));
        }
        // Just inside each corner curve the shape is drawn again.
        for (const QPoint p : {QPoint(4, 4), QPoint(w - last - 2, h - last - 2)}) {
            // Only a difference from the surface is asked for, because a pixel this close to the
            // curve can be outline, fill or a blend of them.
            QVERIFY(name_at(image, p.x(), p.y()) != surface);
        }
    }

    void surface_follows_parent_data() {
        QTest::addColumn<int>("parent_kind");
        QTest::addColumn<QString>("surface");

        // The numbers are the cases of the switch in surface_follows_parent(); the two lists must
        // be kept in step.
        QTest::newRow("parent fills its background") << 0 << theme(Theme::BG_CARD).name();
        QTest::newRow("parent inherits a set background") << 1 << theme(Theme::BG_CARD).name();
        // A parent that sets no background of its own counts like no parent at all: the surface
        // falls back to BG.
        QTest::newRow("parent without background") << 2 << theme(Theme::BG).name();
        QTest::newRow("no parent") << 3 << theme(Theme::BG).name();
    }

    void surface_follows_parent() {
        QFETCH(int, parent_kind);
        QFETCH(QString, surface);

        // All candidate parents are built for each row and outlive the button, which is declared
        // last. inner in turn is destroyed before the header that contains it.
        FilledParent header(Theme::BG_CARD);
        QWidget inner(&header.widget);
        QWidget plain;
        QWidget* parent = nullptr;
        switch (parent_kind) {
        case 0:
            parent = &header.widget;
            break;
        case 1:
            parent = &inner;
            break;
        case 2:
            parent = &plain;
            break;
        // Kind 3 keeps the null parent.
        default:
            break;
        }
        FlatButton button(parent, QStringLiteral("Settings"), {}, false, 120, 32, QStringLiteral("\u2699"));
        // The corner pixel lies outside the shape, so it shows the surface; surface_color() must
        // report the same colour.
        QCOMPARE(name_at(image_of(button), 0, 0), surface);
        QCOMPARE(button.surface_color().name(), surface);
    }

    void press_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("disabled");
        // The number of runs expected from one action; press() performs the action twice and
        // expects double.
        QTest::addColumn<int>("runs");

        QTest::newRow("first button press") << u"left"_s << false << 1;
        QTest::newRow("second button press") << u"right"_s << false << 0;
        QTest::newRow("middle button press") << u"middle"_s << false << 0;
        QTest::newRow("press() as a pointer press") << u"call"_s << false << 1;
        QTest::newRow("first button press while disabled") << u"left"_s << true << 0;
        QTest::newRow("press() while disabled") << u"call"_s << true << 0;
    }

    // The command runs on the press itself; no release is sent.
    void press() {
        QFETCH(QString, action);
        QFETCH(bool, disabled);
        QFETCH(int, runs);

        // Declared before the button because the command holds a reference to it.
        int count = 0;
        FlatButton button(
            nullptr, QStringLiteral("Load"), [&count] { ++count; }, false, 90, 36);
        button.set_disabled(disabled);
        const auto act = [&] {
            if (action == QLatin1String("call")) {
                button.press();
            } else {
                const Qt::MouseButton which = action == QLatin1String("left")    ? Qt::LeftButton
                                              : action == QLatin1String("right") ? Qt::RightButton
                                                                                 : Qt::MiddleButton;
                // (45, 18) is the centre of the 90 x 36 button, well inside the shape.
                QTest::mousePress(&button, which, {}, QPoint(45, 18));
            }
        };
        act();
        QCOMPARE(count, runs);
        // The second action, again without a release in between, shows that the command runs once
        // for each press and that the first press leaves nothing blocked.
        act();
        QCOMPARE(count, 2 * runs);
        // A press has no look of its own: the shape keeps its resting or disabled colour.
        QCOMPARE(button._bg, theme(disabled ? Theme::BORDER : Theme::BG_CARD));
    }

    void press_without_command_does_nothing() {
        // The command argument is left out, and both ways of pressing must then return without
        // effect.
        FlatButton button(nullptr, QStringLiteral("Copy"));
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
        button.press();
        QCOMPARE(button._bg, theme(Theme::BG_CARD));
    }

    void enable_runs_command_again() {
        int count = 0;
        FlatButton button(
            nullptr, QStringLiteral("Improve Prose"), [&count] { ++count; }, true, 180, 40);
        button.set_disabled(true);
        // This press must be dropped, not kept until the button is enabled; a delayed run would
        // make the count 2.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(90, 20));
        button.set_disabled(false);
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(90, 20));
        QCOMPARE(count, 1);
    }

    void label_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("label");

        QTest::newRow("icon and text") << u"Load"_s << QStringLiteral("\U0001F4C2")
                                       << QStringLiteral("\U0001F4C2  Load");
        QTest::newRow("no icon") << u"Load"_s << QString() << u"Load"_s;
        // The two spaces belong to the icon, so they stay even when no text follows. Without an
        // icon there are none.
        QTest::newRow("icon without text") << QString() << QStringLiteral("\u2699") << QStringLiteral("\u2699  ");
        QTest::newRow("neither") << QString() << QString() << QString();
    }

    void label() {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(QString, label);

        // compose_label() joins the parts for drawing only; the button still hands back text and
        // icon separately.
        QCOMPARE(FlatButton::compose_label(text, icon), label);
        FlatButton button(nullptr, text, {}, false, 90, 36, icon);
        QCOMPARE(button.text(), text);
        QCOMPARE(button.icon(), icon);
        // The accessible name is the words without the icon, so it is empty for a button that has
        // only an icon.
        QCOMPARE(button.accessibleName(), text);
    }

    void label_is_centred_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QSize>("size");

        QTest::newRow("text alone") << u"Load"_s << QString() << false << QSize(90, 36);
        QTest::newRow("icon and text") << u"Settings"_s << QStringLiteral("\u2699") << false << QSize(120, 32);
        QTest::newRow("wide icon and bold text")
            << u"Improve Prose"_s << QStringLiteral("\u2728") << true << QSize(180, 40);
        QTest::newRow("colour icon") << u"Save"_s << QStringLiteral("\U0001F4BE") << false << QSize(90, 36);
        QTest::newRow("icon alone") << QString() << QStringLiteral("\U0001F4CB") << false << QSize(90, 36);
        QTest::newRow("odd width") << u"Copy"_s << QStringLiteral("\U0001F4CB") << false << QSize(141, 36);
    }

    // The icon, the two spaces and the text are centred as a whole on (w div 2, h div 2).
    void label_is_centred() {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(bool, accent);
        QFETCH(QSize, size);

        FlatButton button(nullptr, text, {}, accent, size.width(), size.height(), icon);
        const QImage image = image_of(button);
        // The button's current shape colour serves as the fill, so plain and accent buttons are
        // scanned the same way.
        const auto [left, right] = label_ink(image, button._bg, size.width(), size.height());
        QVERIFY2(right >= left, "no label drawn");

        // Ink may start a pixel or two inside the advance box; the spaces after an icon alone are blank.
        const QFont text_font = button.label_font();
        const qreal spaces =
            icon.isEmpty() ? 0 : QFontMetricsF(text_font, &button).horizontalAdvance(QStringLiteral("  "));
        // With an icon alone, the blank spaces push the ink left by half their width: at 90 px and
        // spaces 8 px wide, the ink centre is expected at 45 - 4 = 41. The integer division puts
        // the centre of a 141 px button at 70.
        const qreal expected_centre = size.width() / 2 - (text.isEmpty() ? spaces / 2 : 0);
        // Both ends are included in the extent, hence the + 1: ink from column 30 to 59 covers 30
        // px and is centred on 45.
        const qreal centre = (left + right + 1) / 2.0;
        QVERIFY2(qAbs(centre - expected_centre) <= 2.0, qPrintable(QStringLiteral("ink %1..%2, centre %3, expected %4")
                                                                       .arg(left)
                                                                       .arg(right)
                                                                       .arg(centre)
                                                                       .arg(expected_centre)));
    }

    // Calling the other data function adds the same columns and rows to this test, so a new row
    // there is tested here too.
    void label_runs_stand_side_by_side_data() { label_is_centred_data(); }

    // The label is its runs drawn one after the other at their own advances on the words' baseline: glyph runs in
    // the emoji family, the rest in the button's font.
    void label_runs_stand_side_by_side() {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(bool, accent);
        QFETCH(QSize, size);

        FlatButton button(nullptr, text, {}, accent, size.width(), size.height(), icon);
        FlatButton blank(nullptr, QString(), {}, accent, size.width(), size.height(), QString());
        // The unlabelled button supplies the shape and surface; the label is then painted over
        // this picture by hand.
        QPixmap expected = blank.grab();
        {
            // The inner block ends the painter before the pixmap is converted to an image for the
            // comparison.
            QPainter painter(&expected);
            const QFont text_font = button.label_font();
            const QFont emoji_font = stovrin::widgets::glyph_font(text_font);
            const auto runs = stovrin::widgets::split_glyph_runs(FlatButton::compose_label(text, icon));
            QList<qreal> advances;
            qreal total = 0;
            for (const auto& run : runs) {
                // Passing the button as the paint device makes the metrics use its resolution, as
                // its own drawing does.
                advances.append(QFontMetricsF(run.glyph ? emoji_font : text_font, &button).horizontalAdvance(run.text));
                total += advances.last();
            }
            const QFontMetricsF metrics(text_font, &button);
            // Centres the text font's ascent plus descent on h / 2. With a height of 36, an ascent
            // of 12 and a descent of 4, the baseline is 18 - 8 + 12 = 22. Glyph runs use this
            // baseline too, not one from the emoji font.
            const qreal baseline = size.height() / 2 - (metrics.ascent() + metrics.descent()) / 2 + metrics.ascent();
            painter.setPen(button.fg_color);
            // At a width of 90 and a total advance of 40, the first run starts at 45 - 20 = 25.
            // The position stays fractional where the advances are.
            qreal x = size.width() / 2 - total / 2;
            for (qsizetype i = 0; i < runs.size(); ++i) {
                painter.setFont(runs.at(i).glyph ? emoji_font : text_font);
                painter.drawText(QPointF(x, baseline), runs.at(i).text);
                x += advances.at(i);
            }
        }
        // The images must be identical in each pixel, so a change in font, order, spacing or
        // rounding inside the button's drawing can show up here.
        QVERIFY2(image_of(button) == expected.toImage(), "the label differs from its runs drawn side by side");
    }

    void keeps_size_and_takes_no_focus() {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* entry = new QLineEdit(&window);
        auto* button = new FlatButton(&window, QStringLiteral("Save"), {}, false, 90, 36, QStringLiteral("\U0001F4BE"));
        layout->addWidget(entry);
        layout->addWidget(button);
        window.resize(600, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The layout has 600 x 200 to share out, yet the button must keep the size it was built
        // with.
        QCOMPARE(button->size(), QSize(90, 36));

        entry->setFocus();
        // A press gives the focus to a widget that accepts it by click. The entry had it before
        // and must still have it afterwards.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(45, 18));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(45, 18));
        QVERIFY(!button->hasFocus());
        QCOMPARE(QApplication::focusWidget(), entry);
    }
};

QTEST_MAIN(TestFlatButton)
#include "test_flat_button.moc"
