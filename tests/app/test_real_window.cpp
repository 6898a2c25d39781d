// The program's own window on a real X display (Xvfb, started by the test script): it opens in its start
// state, with the icon from beside the executable, and its pixels show the designed colours.
#include "app/app_main.h"
#include "app/stovrin_app.h"
#include "support/test_display.h"
#include "widgets/flat_button.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

bool near(QColor actual, const char* expected, int tolerance = 6) {
    const QColor want = stovrin::widgets::Theme::color(expected);
    return std::abs(actual.red() - want.red()) <= tolerance && std::abs(actual.green() - want.green()) <= tolerance &&
           std::abs(actual.blue() - want.blue()) <= tolerance;
}

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok) {
        ++failures;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (!stovrin::test::use_test_display()) {
        return 1;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // No credential store: start-up must not wait on one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

    const QString shot_path = QDir::current().absoluteFilePath(QStringLiteral("start-state.png"));
    const int status = stovrin::run_app(argc, argv, [&](stovrin::StovrinApp& app) {
        QWidget* root = app.root;
        // A caret that blinks would make two grabs differ by whether it stood lit; it stays lit instead.
        QApplication::setCursorFlashTime(0);
        check(QTest::qWaitForWindowExposed(root, 10000), "the window is shown");
        // The first frames have reached the screen once the accent button shows and two grabs in a row agree.
        const QPoint improve = app.improve_btn->mapTo(root, QPoint(20, 20));
        QImage shot;
        const bool settled = QTest::qWaitFor(
            [&] {
                const QImage now = root->screen()->grabWindow(root->winId()).toImage();
                const bool same = now == shot;
                shot = now;
                return same && shot.valid(improve) && near(shot.pixel(improve), stovrin::widgets::Theme::ACCENT);
            },
            10000);
        check(settled, "the first frame reaches the screen");
        shot.save(shot_path);
        std::printf("screenshot: %s (%dx%d)\n", qPrintable(shot_path), shot.width(), shot.height());

        check(root->focusWidget() == app.input_text, "the keyboard starts in the input pane");
        check(root->windowTitle() == QStringLiteral("Stovrin"), "title");
        check(shot.size() == QSize(1020, 820), "initial size 1020 x 820");
        check(!root->windowIcon().isNull(), "icon loaded from beside the executable");
        check(near(shot.pixel(500, 5), stovrin::widgets::Theme::BG_CARD), "header background");
        check(near(shot.pixel(500, 56), stovrin::widgets::Theme::BORDER), "separator line under the 56-px header");
        check(near(shot.pixel(5, 400), stovrin::widgets::Theme::BG), "main area background");
        check(near(shot.pixel(improve), stovrin::widgets::Theme::ACCENT), "accent button");
        const QPoint corner = app.improve_btn->mapTo(root, QPoint(2, 2));
        check(near(shot.pixel(corner), stovrin::widgets::Theme::BG), "rounded corner shows the background");
        QTimer::singleShot(0, root, [root] { root->close(); });
    });
    stovrin::exit_now(status == 0 && failures == 0 ? 0 : 1);
}
