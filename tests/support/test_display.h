#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

namespace stovrin::test {

// Points the program at the Xvfb display that scripts/run-tests starts, on the xcb platform, before the
// application object is made. False, after a FAIL line, when there is none.
inline bool use_test_display() {
    const QByteArray display = qgetenv("STOVRIN_TEST_DISPLAY");
    if (display.isEmpty()) {
        std::printf("FAIL: STOVRIN_TEST_DISPLAY is not set; run the tests through scripts/run-tests\n");
        return false;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

} // namespace stovrin::test
