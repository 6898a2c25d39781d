#include "app/app_main.h"

#include "app/stovrin_app.h"
#include "settings/keychain_store.h"
#include "widgets/accessible_button.h"
#include "widgets/flat_style.h"
#include "widgets/glyph_text.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <system_error>
#include <thread>

namespace stovrin {

int run_app(int& argc, char** argv, const std::function<void(StovrinApp&)>& after_show) {
    // Before any thread: the environment is the process's.
    settings::forgo_session_bus_autolaunch();
    // libcurl is set up by the first request, on its worker thread (providers::global_init), not here: setting
    // up its TLS library costs the first frame milliseconds and MiB that a session without a refinement never
    // uses.
    //
    // fontconfig reads its configuration, some fifty XML files, at its first use, which the window's first text
    // would wait for: a thread reads it while the toolkit starts, and is joined before the first widget.
    std::thread font_config;
    try {
        font_config = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: fontconfig reads its configuration at its first use, as it would anyway.
    }
    QApplication application(argc, argv);
    // The desktop entry's name: Wayland compositors take it for the window's app id, by which docks and task
    // switchers find the entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(STOVRIN_APP_ID));
    widgets::install_font_substitutions();
    // The window's style before any widget: setting it later would polish every widget made by then again.
    widgets::FlatStyle::install_for_application();
    widgets::install_accessibility();

    if (font_config.joinable()) {
        font_config.join();
    }
    QWidget root;
    StovrinApp app(&root);
    {
        // On X11 the window's class is the application's name when the first window is made, and docks match it
        // to the desktop entry; screen readers read the application's name later and keep hearing "stovrin".
        const QString name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral(STOVRIN_APP_ID));
        root.show();
        QCoreApplication::setApplicationName(name);
    }
    app.fit_to_frame();
    if (after_show) {
        after_show(app);
    }
    const int status = QApplication::exec();
    app.drop_pending_outcomes();
    // A key handed to the credential store just before closing still reaches it.
    app.finish_pending_saves(std::chrono::milliseconds(3000));
    return status;
}

void exit_now(int status) {
    // Static destructors and the detached refinement thread are not waited for: the process ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace stovrin
