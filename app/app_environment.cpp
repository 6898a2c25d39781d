/*
 * Fills the gaps in the window's environment before it is used. A member the caller has set stays
 * as it is; an empty path, key store, dialog or sender takes the real one. The client limits and
 * the outcome callback get no default here and pass through as given.
 */
#include "app/app_environment.h"

#include "settings/keychain_store.h"
#include "settings/settings_record.h"
#include "widgets/error_box.h"
#include "widgets/question_box.h"

#include <QFileDialog>

namespace stovrin {
namespace {

QString default_open_file_name(QWidget* parent, const QString& filters, const DialogStart& start) {
    return QFileDialog::getOpenFileName(parent, QString(), start.folder, filters);
}

QString default_save_file_name(QWidget* parent, const QString& filters, const DialogStart& start) {
    // The static getSaveFileName has no way to set a default suffix, so the dialog is built by
    // hand: a name typed as "draft" comes back as "draft.txt".
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    dialog.setDirectory(start.folder);
    if (!start.name.isEmpty()) {
        dialog.selectFile(start.name);
    }
    // A cancelled dialog gives an empty string, which save_output takes as no save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

AppEnvironment with_defaults(AppEnvironment env, std::unique_ptr<settings::KeyStore>& own) {
    if (env.key_store == nullptr) {
        // The environment holds only a raw pointer, so `own` must outlive each copy of it. When
        // the caller brings a store, `own` is left untouched.
        own = std::make_unique<settings::KeychainStore>();
        env.key_store = own.get();
    }
    if (env.config_path.isEmpty()) {
        env.config_path = settings::config_path();
    }
    if (!env.open_file_name) {
        env.open_file_name = default_open_file_name;
    }
    if (!env.save_file_name) {
        env.save_file_name = default_save_file_name;
    }
    if (!env.show_error_box) {
        env.show_error_box = widgets::show_error_box;
    }
    if (!env.ask_to_send) {
        env.ask_to_send = [](QWidget* parent, const refine::SendingQuestion& question) {
            return widgets::ask_question(parent, question.title, question.text, question.send);
        };
    }
    if (!env.send) {
        env.send = refine::send_refinement;
    }
    return env;
}

} // namespace stovrin
