// Runs the real program, starts a refinement against the server named on the command line, and closes the
// window while the request is still in flight, as a user closing the window would.
#include "app/app_main.h"
#include "app/prose_edit.h"
#include "app/stovrin_app.h"
#include "widgets/flat_button.h"

#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    const int close_after_ms = argc > 1 ? std::atoi(argv[1]) : 200;
    stovrin::exit_now(stovrin::run_app(argc, argv, [close_after_ms](stovrin::StovrinApp& app) {
        app.input_text->setPlainText(QStringLiteral("A passage of prose."));
        app.improve_btn->press();
        QTimer::singleShot(close_after_ms, app.root, [&app] { app.root->close(); });
    }));
}
