// Runs the program as a user would, for the secrets test: enters an API key for "OpenAI (GPT)", refines a text
// against the server named on the command line, saves the result through the save dialog, hides the settings
// panel (which saves the settings) and closes the window. Everything else is the program's own: its settings
// path under HOME, the desktop credential store, the real file dialog.
//
// Usage: stovrin_secrets_probe <base url> <key> <output file>
// Exit status 0 when every step went through; 2 for a usage error, 3 when a step did not happen in time.
#include "app/app_main.h"
#include "app/stovrin_app.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

const QString DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
const QString SAVED = QStringLiteral("\U0001F4BE  Saved to ");

// Calls `step` once `ready` holds, looking every few milliseconds; ends the program when it does not in time.
void when(const std::function<bool()>& ready, const std::function<void()>& step, const char* what,
          QDeadlineTimer deadline = QDeadlineTimer(20000)) {
    if (ready()) {
        step();
        return;
    }
    if (deadline.hasExpired()) {
        std::fprintf(stderr, "secrets probe: %s did not happen in time\n", what);
        stovrin::exit_now(3);
    }
    QTimer::singleShot(10, qApp, [=] { when(ready, step, what, deadline); });
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: stovrin_secrets_probe <base url> <key> <output file>\n");
        return 2;
    }
    const QString base_url = QString::fromLocal8Bit(argv[1]);
    const QString key = QString::fromLocal8Bit(argv[2]);
    const QString output_file = QString::fromLocal8Bit(argv[3]);
    bool finished = false;

    const int status = stovrin::run_app(argc, argv, [&](stovrin::StovrinApp& app) {
        app.provider_combo->setCurrentIndex(1);
        app._on_provider_change(1);
        app.apikey_entry->set_value(key);
        app.baseurl_entry->set_value(base_url);
        app.input_text->set_text(QStringLiteral("The night was dark. The wind blew."));
        app.improve_btn->press();

        when([&app] { return app.status_var == DONE; },
             [&] {
                 // The save dialog is modal: it is answered from the event loop that it runs.
                 when([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; },
                      [&] {
                          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                          // The path goes into the file name field as a user types it there. selectFile() would
                          // leave the field alone once it has the keyboard focus, which it takes when the dialog's
                          // window becomes active, and accept() would then take the folder shown and go into it.
                          auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                          if (name == nullptr) {
                              std::fprintf(stderr, "secrets probe: the save dialog has no file name field\n");
                              stovrin::exit_now(3);
                          }
                          name->setText(output_file);
                          // Through QDialog, where accept() is public; the file dialog's own one runs.
                          static_cast<QDialog*>(dialog)->accept();
                          if (dialog->isVisible()) {
                              std::fprintf(stderr, "secrets probe: the save dialog stayed open on \"%s\"\n",
                                           qPrintable(name->text()));
                              stovrin::exit_now(3);
                          }
                      },
                      "the save dialog");
                 app.save_output();
                 if (!app.status_var.startsWith(SAVED)) {
                     std::fprintf(stderr, "secrets probe: the output was not saved\n");
                     stovrin::exit_now(3);
                 }
                 // Hiding the panel saves the settings; a key kept from an earlier run may have hidden it at start.
                 if (!app.settings_visible) {
                     app.toggle_settings();
                 }
                 app.toggle_settings();
                 finished = !app.settings_visible;
                 app.root->close();
             },
             "the refinement");
    });
    stovrin::exit_now(status == 0 && finished ? 0 : 3);
}
