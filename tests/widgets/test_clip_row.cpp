// The chip row keeps every chip at its natural width whatever room the window gives it: a wide window leaves
// the spare width empty after the last chip, and a narrow one shows a part of the row that the wheel moves along.
#include "widgets/clip_row.h"
#include "widgets/style_chip.h"

#include <QHBoxLayout>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

using stovrin::widgets::ClipRow;
using stovrin::widgets::StyleChip;

namespace {

// A window with a row of four chips, each followed by the style bar's 6-px gap, the row `width` wide.
struct Row {
    QWidget window;
    ClipRow* row;
    QList<StyleChip*> chips;

    explicit Row(int width) : row(new ClipRow(&window)) {
        auto* layout = new QHBoxLayout(row->content());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (const char* name : {"Literary Fiction", "Minimalist", "Romance", "Custom"}) {
            chips << new StyleChip(QString::fromUtf8(name), row->content());
            layout->addWidget(chips.last());
            layout->addSpacing(6);
        }
        row->setGeometry(10, 10, width, row->sizeHint().height());
        window.resize(width + 20, 60);
    }

    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // The chips' natural width, without the gap after the last.
    int chips_width() const { return chips.last()->geometry().right() + 1; }

    // Where `chip` stands in the row as shown.
    QRect shown(const StyleChip* chip) const { return QRect(chip->mapTo(row, QPoint(0, 0)), chip->size()); }

    // Turns the wheel over the row; true when the row took the event.
    bool wheel(QPoint angle, QPoint pixels = {}) {
        const QPointF at(row->width() / 2.0, row->height() / 2.0);
        QWheelEvent event(at, row->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(row, &event);
        return event.isAccepted();
    }

    // Turns the wheel until the row stops moving (no more than a hundred times), checking that each turn moves it
    // the same way; the content's positions it passed through.
    QList<int> wheel_to_the_end(QPoint angle, QPoint pixels) {
        QList<int> positions{row->content()->x()};
        for (int turn = 0; turn < 100; ++turn) {
            wheel(angle, pixels);
            if (row->content()->x() == positions.last()) {
                break;
            }
            positions << row->content()->x();
        }
        return positions;
    }
};

} // namespace

class TestClipRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chips_keep_their_width_data() {
        QTest::addColumn<int>("row_width");
        QTest::newRow("wide") << 2000;
        QTest::newRow("exact") << 0;
        QTest::newRow("narrow") << 150;
    }

    void chips_keep_their_width() {
        QFETCH(int, row_width);
        QWidget window;
        auto* row = new ClipRow(&window);
        auto* layout = new QHBoxLayout(row->content());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QList<StyleChip*> chips;
        for (const char* name : {"Literary Fiction", "Minimalist", "Romance", "Custom"}) {
            chips << new StyleChip(QString::fromUtf8(name), row->content());
            layout->addSpacing(6);
            layout->addWidget(chips.last());
            layout->addSpacing(6);
        }
        const int natural = row->sizeHint().width();
        row->resize(row_width > 0 ? row_width : natural, row->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        int x = 0;
        for (StyleChip* chip : chips) {
            QCOMPARE(chip->width(), chip->sizeHint().width());
            QCOMPARE(chip->x(), x + 6);
            x = chip->geometry().right() + 1 + 6;
        }
        QCOMPARE(row->content()->width(), natural);
        QCOMPARE(row->minimumSizeHint().width(), 0);
    }

    void wheel_moves_a_row_too_narrow_data() {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPoint>("back_angle");
        QTest::addColumn<QPoint>("back_pixels");
        QTest::newRow("wheel turned down, then up") << QPoint(0, -120) << QPoint() << QPoint(0, 120) << QPoint();
        QTest::newRow("wheel tilted right, then left") << QPoint(-120, 0) << QPoint() << QPoint(120, 0) << QPoint();
        QTest::newRow("fine wheel, an eighth of a notch") << QPoint(0, -15) << QPoint() << QPoint(0, 15) << QPoint();
        QTest::newRow("touchpad, in pixels") << QPoint(0, -24) << QPoint(0, -8) << QPoint(0, 24) << QPoint(0, 8);
    }

    // Each turn one way moves the chips left, up to the last chip's right edge at the row's right edge; the other
    // way brings them back to the start.
    void wheel_moves_a_row_too_narrow() {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(QPoint, back_angle);
        QFETCH(QPoint, back_pixels);
        Row r(200);
        QVERIFY(r.show());
        QVERIFY(r.chips_width() > 200);

        QVERIFY(r.wheel(angle, pixels));
        const QList<int> on = r.wheel_to_the_end(angle, pixels);
        QVERIFY2(on.size() > 1, "the wheel did not move the row");
        QVERIFY(std::is_sorted(on.rbegin(), on.rend()));
        QCOMPARE(r.shown(r.chips.last()).right() + 1, r.row->width());
        QCOMPARE(r.row->offset(), r.chips_width() - 200);

        const QList<int> back = r.wheel_to_the_end(back_angle, back_pixels);
        QVERIFY(back.size() > 1);
        QVERIFY(std::is_sorted(back.begin(), back.end()));
        QCOMPARE(r.shown(r.chips.first()).x(), 0);
        QCOMPARE(r.row->offset(), 0);
    }

    // Where everything fits, including a row exactly as wide as its chips, the wheel moves nothing and goes on to
    // the widgets around the row.
    void wheel_leaves_a_row_that_fits_data() {
        QTest::addColumn<int>("spare");
        QTest::newRow("exactly as wide as the chips") << 0;
        QTest::newRow("wider") << 300;
    }

    void wheel_leaves_a_row_that_fits() {
        QFETCH(int, spare);
        Row probe(100);
        QVERIFY(probe.show());
        Row r(probe.chips_width() + spare);
        QVERIFY(r.show());
        for (const QPoint angle : {QPoint(0, -120), QPoint(0, 120), QPoint(-120, 0), QPoint(120, 0)}) {
            QVERIFY(!r.wheel(angle));
            QCOMPARE(r.row->content()->pos(), QPoint(0, 0));
        }
        r.row->ensure_visible(r.chips.last());
        QCOMPARE(r.row->content()->pos(), QPoint(0, 0));
    }

    void ensure_visible_data() {
        QTest::addColumn<int>("chip");
        QTest::addColumn<bool>("from_the_end");
        QTest::addColumn<QString>("edge");
        QTest::newRow("out of view on the right") << 3 << false << QStringLiteral("right");
        QTest::newRow("cut by the right edge") << 1 << false << QStringLiteral("right");
        QTest::newRow("out of view on the left") << 0 << true << QStringLiteral("left");
        QTest::newRow("already whole") << 0 << false << QStringLiteral("unmoved");
    }

    // The row moves the least that shows the chip whole: to the edge it was beyond, or not at all.
    void ensure_visible() {
        QFETCH(int, chip);
        QFETCH(bool, from_the_end);
        QFETCH(QString, edge);
        Row r(200);
        QVERIFY(r.show());
        StyleChip* wanted = r.chips.at(chip);
        QVERIFY(r.chips.at(1)->geometry().right() >= 200);
        if (from_the_end) {
            r.wheel_to_the_end(QPoint(0, -120), QPoint());
        }
        const int before = r.row->offset();

        r.row->ensure_visible(wanted);
        const QRect shown = r.shown(wanted);
        QVERIFY2(r.row->rect().contains(shown), qPrintable(edge));
        if (edge == QLatin1String("right")) {
            QCOMPARE(shown.right() + 1, r.row->width());
        } else if (edge == QLatin1String("left")) {
            QCOMPARE(shown.x(), 0);
        } else {
            QCOMPARE(r.row->offset(), before);
        }
    }

    // Asked before it shows, the row shows the chip from its first frame.
    void ensure_visible_before_showing() {
        Row r(200);
        r.row->ensure_visible(r.chips.last());
        QVERIFY(r.show());
        QCOMPARE(r.shown(r.chips.last()).right() + 1, r.row->width());
    }

    // A row made wider hides less: the chips move back right, and to the start once they all fit.
    void widening_brings_the_chips_back() {
        Row r(200);
        QVERIFY(r.show());
        r.wheel_to_the_end(QPoint(0, -120), QPoint());
        const int natural = r.chips_width();
        r.row->resize(natural - 50, r.row->height());
        QCOMPARE(r.row->offset(), 50);
        QCOMPARE(r.shown(r.chips.last()).right() + 1, r.row->width());
        r.row->resize(natural + 40, r.row->height());
        QCOMPARE(r.row->offset(), 0);
        QCOMPARE(r.row->content()->pos(), QPoint(0, 0));
    }
};

QTEST_MAIN(TestClipRow)
#include "test_clip_row.moc"
