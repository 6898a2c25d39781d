#pragma once

#include "app/document_actions.h"
#include "refine/refinement.h"
#include "refine/sending_cost.h"
#include "settings/key_store.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace stovrin {

// What the window needs from the outside world. Each member left empty takes the real thing; tests fill in
// their own (a settings path in a temporary folder, an in-memory key store, pre-answered dialogs).
struct AppEnvironment {
    QString config_path;
    settings::KeyStore* key_store = nullptr;
    DocumentActions::FileDialog open_file_name;
    DocumentActions::FileDialog save_file_name;
    std::function<void(QWidget* parent, const QString& title, const QString& message)> show_error_box;
    // Asks the writer whether to send a text that goes as many requests (refine::asks_before_sending); true to send.
    std::function<bool(QWidget* parent, const refine::SendingQuestion& question)> ask_to_send;
    std::optional<providers::ClientLimits> client_limits;
    // The chat client call a refinement's worker makes (refine::send_refinement when empty).
    refine::RequestSender send;
    // Called on the worker thread once it has handed its outcome to the window (true) or dropped it because the
    // window was gone (false).
    std::function<void(bool handed_over)> on_outcome_posted;
};

// `env` with every member left empty given the real thing; a key store made here is kept in `own`.
AppEnvironment with_defaults(AppEnvironment env, std::unique_ptr<settings::KeyStore>& own);

} // namespace stovrin
