// Runs the real program, starts a refinement against the server named in its settings file, and closes the
// window while the request is still in flight, as a user closing the window would. A key given on the command
// line is typed into the key entry first, so that the press hands it to the credential store.
#include "app/app_main.h"
#include "app/stovrin_app.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    const int close_after_ms = argc > 1 ? std::atoi(argv[1]) : 200;
    const QString key = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    stovrin::exit_now(stovrin::run_app(argc, argv, [close_after_ms, key](stovrin::StovrinApp& app) {
        app.input_text->set_text(QStringLiteral("A passage of prose."));
        if (!key.isEmpty()) {
            app.apikey_entry->set_value(key);
        }
        app.improve_btn->press();
        QTimer::singleShot(close_after_ms, app.root, [&app] { app.root->close(); });
    }));
}
