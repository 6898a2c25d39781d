#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <cstdio>

namespace stovrin::test {

// Runs a Qt Test object as a screen reader's session sees the program: on the Xvfb display that scripts/run-tests
// starts, with the accessibility bus up and Qt's AT-SPI bridge switched on. Offscreen, Qt reports accessibility
// inactive and sends no events.
inline int exec_with_accessibility(QObject& test, int argc, char** argv) {
    const QByteArray display = qgetenv("STOVRIN_TEST_DISPLAY");
    if (display.isEmpty()) {
        std::printf("FAIL: STOVRIN_TEST_DISPLAY is not set; run the tests through scripts/run-tests\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    // Qt's bridge waits for the accessibility bus to be registered; a screen reader's start brings it up.
    QDBusConnection::sessionBus().interface()->startService(QStringLiteral("org.a11y.Bus"));
    return QTest::qExec(&test, argc, argv);
}

} // namespace stovrin::test
