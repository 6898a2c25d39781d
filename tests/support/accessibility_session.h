#pragma once

#include "support/test_display.h"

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
    if (!use_test_display()) {
        return 1;
    }
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    // Qt's bridge waits for the accessibility bus to be registered; a screen reader's start brings it up.
    QDBusConnection::sessionBus().interface()->startService(QStringLiteral("org.a11y.Bus"));
    return QTest::qExec(&test, argc, argv);
}

} // namespace stovrin::test
