// The window's first size, least size and place on the screen it opens on: the designed size where the screen's
// free area holds it with its frame, otherwise reduced to that area and centred on it; the least size is the
// designed one where it fits and the free area's otherwise. Run on several screens (tests/support/offscreen_*.json,
// some at a scale factor), each a CTest of its own.
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>

using namespace stovrin;

namespace {

// Whether `widget` lies whole within the window's client area.
bool within_window(const QWidget* widget, const QWidget* window) {
    const QRect shown(widget->mapTo(window, QPoint()), widget->size());
    return QRect(QPoint(), window->size()).contains(shown);
}

} // namespace

class TestFirstSize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void geometry_for_a_free_area_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame"); // as Qt reports it once the window shows; none before
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QSize>("least");
        const QMargins unknown;
        // Qt's own title bar and border on Wayland, where the compositor draws none.
        const QMargins wayland(3, 30, 3, 3);
        QTest::newRow("desktop: as designed, placed by the window system")
            << QRect(0, 0, 1920, 1160) << unknown << QRect(0, 0, 1020, 820) << QSize(780, 640);
        QTest::newRow("no screen known") << QRect() << unknown << QRect(0, 0, 1020, 820) << QSize(780, 640);
        QTest::newRow("laptop 1366x768, no panel")
            << QRect(0, 0, 1366, 768) << unknown << QRect(173, 0, 1020, 736) << QSize(780, 640);
        QTest::newRow("laptop with a top panel")
            << QRect(0, 27, 1366, 741) << unknown << QRect(173, 27, 1020, 709) << QSize(780, 640);
        QTest::newRow("scale 2 on 2560x1600, a panel below")
            << QRect(0, 0, 1280, 770) << unknown << QRect(130, 0, 1020, 738) << QSize(780, 640);
        QTest::newRow("narrower than designed")
            << QRect(0, 0, 900, 1000) << unknown << QRect(0, 74, 900, 820) << QSize(780, 640);
        QTest::newRow("smaller than the minimum")
            << QRect(0, 0, 640, 480) << unknown << QRect(0, 0, 640, 448) << QSize(640, 448);
        QTest::newRow("a second screen to the right")
            << QRect(1920, 0, 1366, 768) << unknown << QRect(2093, 0, 1020, 736) << QSize(780, 640);
        QTest::newRow("1366x768 at scale 1.25")
            << QRect(0, 0, 1093, 614) << unknown << QRect(36, 0, 1020, 582) << QSize(780, 582);
        QTest::newRow("1366x768 at scale 1.25, a top panel")
            << QRect(0, 22, 1093, 592) << unknown << QRect(36, 22, 1020, 560) << QSize(780, 560);
        QTest::newRow("1366x768 at scale 1.5")
            << QRect(0, 0, 911, 512) << unknown << QRect(0, 0, 911, 480) << QSize(780, 480);
        QTest::newRow("1366x768 at scale 1.5, a top panel")
            << QRect(0, 18, 911, 494) << unknown << QRect(0, 18, 911, 462) << QSize(780, 462);
        QTest::newRow("Wayland 1920x1080, a 32-px panel: as designed")
            << QRect(0, 32, 1920, 1048) << wayland << QRect(0, 0, 1020, 820) << QSize(780, 640);
        QTest::newRow("Wayland 1366x768, a 32-px panel")
            << QRect(0, 32, 1366, 736) << wayland << QRect(170, 32, 1020, 703) << QSize(780, 640);
        QTest::newRow("Wayland 1366x768 at scale 1.25, a 32-px panel")
            << QRect(0, 32, 1093, 582) << wayland << QRect(33, 32, 1020, 549) << QSize(780, 549);
        QTest::newRow("Wayland 1366x768 at scale 1.5, a 32-px panel")
            << QRect(0, 32, 911, 480) << wayland << QRect(0, 32, 905, 447) << QSize(780, 447);
    }

    void geometry_for_a_free_area() {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, expected);
        QFETCH(QSize, least);
        QCOMPARE(first_window_geometry(available, DESIGNED_SIZE, MINIMUM_SIZE, frame), expected);
        QCOMPARE(least_window_size(available, MINIMUM_SIZE, frame), least);
        // The window with its frame stays within the free area wherever the least size allows it.
        if (!available.isEmpty() && !expected.topLeft().isNull()) {
            const QMargins drawn = frame.isNull() ? QMargins(0, WINDOW_DECORATION, 0, 0) : frame;
            QVERIFY(available.contains(QRect(expected.topLeft(), expected.size().grownBy(drawn))));
        }
    }

    // What a compositor that reports no free area of its own leaves a window: a panel's height off the top on
    // Wayland, nothing where the window system tells (X11 and the headless screens).
    void free_area_of_a_screen_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("X11 with a panel")
            << QStringLiteral("xcb") << QRect(0, 0, 1366, 768) << QRect(0, 27, 1366, 741) << QRect(0, 27, 1366, 741);
        QTest::newRow("X11 without a panel")
            << QStringLiteral("xcb") << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768);
        QTest::newRow("Wayland, no free area reported")
            << QStringLiteral("wayland") << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768) << QRect(0, 32, 1366, 736);
        QTest::newRow("Wayland, a free area reported") << QStringLiteral("wayland") << QRect(0, 0, 1366, 768)
                                                       << QRect(0, 40, 1366, 728) << QRect(0, 40, 1366, 728);
        QTest::newRow("offscreen") << QStringLiteral("offscreen") << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768)
                                   << QRect(0, 0, 1366, 768);
    }

    void free_area_of_a_screen() {
        QFETCH(QString, platform);
        QFETCH(QRect, geometry);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(window_free_area(platform, geometry, available), expected);
    }

    // The real window on this run's screen opens within its free area, as large as it allows up to the design,
    // and everything the writer needs at a first start (the settings panel is shown) lies within it: the
    // header's Settings button, the settings, the style row, both panes and the button bar.
    void window_opens_within_the_screen() {
        test::WindowFixture f;
        StovrinApp& app = f.build();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect expected = first_window_geometry(area, DESIGNED_SIZE, MINIMUM_SIZE);
        QCOMPARE(f.root.size(), expected.size());
        QVERIFY(f.root.width() <= area.width());
        QVERIFY(f.root.height() + WINDOW_DECORATION <= area.height());
        if (area.width() >= DESIGNED_SIZE.width() && area.height() >= DESIGNED_SIZE.height() + WINDOW_DECORATION) {
            QCOMPARE(f.root.size(), DESIGNED_SIZE);
        } else {
            QCOMPARE(f.root.pos(), expected.topLeft());
        }
        QCOMPARE(f.root.minimumSize(), least_window_size(area, MINIMUM_SIZE));
        QVERIFY(f.root.minimumWidth() <= area.width());
        QVERIFY(f.root.minimumHeight() + WINDOW_DECORATION <= area.height());

        QVERIFY(app.settings_visible);
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        for (const QSize size : {f.root.size(), f.root.minimumSize()}) {
            f.root.resize(size);
            QTRY_COMPARE(f.root.size(), size);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            for (const QWidget* needed :
                 std::initializer_list<const QWidget*>{app.settings_toggle, app.improve_btn, app.load_btn, app.save_btn,
                                                       app.copy_btn, app.style_bar, app.input_text, app.output_text}) {
                QVERIFY2(within_window(needed, &f.root), qPrintable(needed->objectName() + needed->accessibleName()));
            }
            // Each pane keeps a line of text at least.
            QVERIFY(app.input_text->height() >= app.input_text->minimumSizeHint().height());
            QVERIFY(app.output_text->height() >= app.output_text->minimumSizeHint().height());
            // The settings are shown whole, or scroll within the panel: the rows shown lie within the window.
            QVERIFY(within_window(app._settings_slot, &f.root));
        }
    }

    // The panes give up their height before the settings do: where the window holds both the whole panel and
    // the panes at their least, the panel is shown whole.
    void panes_give_up_height_first() {
        test::WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        const int panel = app.settings_panel->sizeHint().height();
        const int panes = app.pane->minimumSizeHint().height();
        // The header, the gaps and the style row and button bar stay as they are.
        const int fixed = f.root.height() - app.pane->height() - app._settings_slot->height();
        const int roomy = fixed + panel + 12 + panes;
        f.root.setMinimumSize(1, 1);
        f.root.resize(f.root.width(), roomy);
        QTRY_COMPARE(f.root.height(), roomy);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(app.settings_panel->height(), panel);
        QVERIFY(within_window(app.settings_panel, &f.root));
        QCOMPARE(app.pane->height(), panes);
        QVERIFY(within_window(app.improve_btn, &f.root));

        // Shorter still, the panes stay at their least and the settings scroll.
        f.root.resize(f.root.width(), roomy - 60);
        QTRY_COMPARE(f.root.height(), roomy - 60);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(app.pane->height(), panes);
        QVERIFY(within_window(app.improve_btn, &f.root));
        QVERIFY(within_window(app._settings_slot, &f.root));
        QCOMPARE(app._settings_slot->height(), panel + 12 - 60);
        // The base URL entry, partly out of sight below, comes whole into view when the keyboard reaches it.
        const auto* scroll = app._settings_slot->findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        const auto in_view = [&] {
            const QWidget* view = scroll->viewport();
            return view->rect().contains(QRect(app.baseurl_entry->mapTo(view, QPoint()), app.baseurl_entry->size()));
        };
        QVERIFY(!in_view());
        f.root.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        app.baseurl_entry->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(in_view());
    }
};

QTEST_MAIN(TestFirstSize)
#include "test_first_size.moc"
