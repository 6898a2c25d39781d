// The window's first size and place on the screen it opens on: the designed size where the screen's free area
// holds it with room for a title bar, otherwise reduced to that area and centred on it, never below the minimum.
// Run on several screens (tests/support/offscreen_*.json), each a CTest of its own.
#include "support/window_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace stovrin;

class TestFirstSize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void geometry_for_a_free_area_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("desktop: as designed, placed by the window system")
            << QRect(0, 0, 1920, 1160) << QRect(0, 0, 1020, 820);
        QTest::newRow("no screen known") << QRect() << QRect(0, 0, 1020, 820);
        QTest::newRow("laptop 1366x768, no panel") << QRect(0, 0, 1366, 768) << QRect(173, 0, 1020, 736);
        QTest::newRow("laptop with a top panel") << QRect(0, 27, 1366, 741) << QRect(173, 27, 1020, 709);
        QTest::newRow("scale 2 on 2560x1600, a panel below") << QRect(0, 0, 1280, 770) << QRect(130, 0, 1020, 738);
        QTest::newRow("narrower than designed") << QRect(0, 0, 900, 1000) << QRect(0, 74, 900, 820);
        QTest::newRow("smaller than the minimum") << QRect(0, 0, 640, 480) << QRect(0, 0, 780, 640);
        QTest::newRow("a second screen to the right") << QRect(1920, 0, 1366, 768) << QRect(2093, 0, 1020, 736);
    }

    void geometry_for_a_free_area() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(first_window_geometry(available, DESIGNED_SIZE, MINIMUM_SIZE), expected);
    }

    // The real window on this run's screen opens within its free area, as large as it allows up to the design.
    void window_opens_within_the_screen() {
        test::WindowFixture f;
        f.build();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect expected = first_window_geometry(area, DESIGNED_SIZE, MINIMUM_SIZE);
        QCOMPARE(f.root.size(), expected.size());
        QVERIFY(f.root.width() <= std::max(area.width(), MINIMUM_SIZE.width()));
        QVERIFY(f.root.height() <= std::max(area.height(), MINIMUM_SIZE.height()));
        if (area.width() >= DESIGNED_SIZE.width() && area.height() >= DESIGNED_SIZE.height() + 32) {
            QCOMPARE(f.root.size(), DESIGNED_SIZE);
        } else {
            QCOMPARE(f.root.pos(), expected.topLeft());
        }
        QCOMPARE(f.root.minimumSize(), MINIMUM_SIZE);
    }
};

QTEST_MAIN(TestFirstSize)
#include "test_first_size.moc"
