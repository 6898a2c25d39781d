#pragma once

#include "providers/chat_clients.h"
#include "settings/key_store.h"
#include "settings/settings_record.h"
#include "widgets/status_line.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QComboBox;
class QShortcut;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QWidget;

namespace stovrin {

namespace widgets {
class FlatButton;
class FlatEntry;
} // namespace widgets
namespace styles {
class StyleChip;
}
class ProseEdit;
class DocumentActions;
class RefinementRunner;
class SettingsPanel;
class StyleBar;

// The six inputs of one refinement, copied on the GUI thread when it starts; its worker owns them.
struct RefinementRequest {
    std::string provider;
    std::string model;
    std::string api_key;
    std::optional<std::string> base_url;
    std::string system_prompt;
    std::string user_text;
    std::optional<providers::ClientLimits> limits;
};

// Sends one refinement request and returns the reply, or throws.
providers::ChatReply send_refinement(const RefinementRequest& request);

// The window's size as designed, and the least it can be made.
inline constexpr QSize DESIGNED_SIZE{1020, 820};
inline constexpr QSize MINIMUM_SIZE{780, 640};

// Where the window first opens on a screen whose free area is `available`: the designed size where it fits (with
// room for a title bar), placed by the window system; otherwise reduced to the area, never below `minimum`, and
// centred on it.
QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum);

// What the window needs from the outside world. Each member left empty takes the real thing; tests fill in
// their own (a settings path in a temporary folder, an in-memory key store, pre-answered dialogs).
struct AppEnvironment {
    QString config_path;
    settings::KeyStore* key_store = nullptr;
    std::function<QString(QWidget* parent, const QString& filters)> open_file_name;
    std::function<QString(QWidget* parent, const QString& filters)> save_file_name;
    std::function<void(QWidget* parent, const QString& title, const QString& message)> show_error_box;
    std::optional<providers::ClientLimits> client_limits;
    // The chat client call a refinement's worker makes (send_refinement when empty).
    std::function<providers::ChatReply(const RefinementRequest&)> send;
    // Called on the worker thread once it has handed its outcome to the window (true) or dropped it because the
    // window was gone (false).
    std::function<void(bool handed_over)> on_outcome_posted;
};

// The application: builds the one window on the given root widget from its parts (the settings panel, the style
// bar, the text panes with their actions, and the refinement runner), holds the settings record and runs the
// refinement sequence. The handlers and fields below are the window's vocabulary; where a part owns the thing,
// the handler forwards to it and the field refers to the part's own.
class StovrinApp final {
    struct Run;
    // The parts come first, so that the fields below can refer to their members from the start.
    std::unique_ptr<settings::KeyStore> _own_store;
    AppEnvironment _env;
    std::unique_ptr<settings::SettingsRecord> _record;
    std::unique_ptr<RefinementRunner> _runner;
    std::unique_ptr<SettingsPanel> _settings;
    std::unique_ptr<StyleBar> _styles;
    std::unique_ptr<DocumentActions> _text;

public:
    explicit StovrinApp(QWidget* root, AppEnvironment env = {});
    ~StovrinApp();
    Q_DISABLE_COPY_MOVE(StovrinApp)

    void _set_icon();
    void load_config();
    void save_config();
    std::string _get_key_for_provider(const QString& name) const;
    std::string _get_url_for_provider(const QString& name) const;
    std::string _get_model_for_provider(const QString& name) const;
    void build_ui();
    void _style_combobox(QComboBox* combo);
    void toggle_settings();
    void _on_provider_change(int index);
    void _select_style(const QString& name);
    void _highlight_style(const QString& active);
    void _update_word_count();
    QString _get_system_prompt() const;
    void _set_status(const QString& text, const char* color = nullptr);
    void on_improve();
    // Stops the refinement under way, if any: nothing more is sent, and the parts that are in stay.
    void stop_refinement();
    // `cut_at_limit`: the model stopped at its length limit, so the text is only the beginning of its reply.
    void _show_result(const QString& text, bool cut_at_limit = false);
    void _show_error(const QString& msg);
    void copy_output();
    void save_output();
    void load_file();

    // From here on the outcome of a refinement still running is dropped, never shown: called once the window is
    // closed, so that a late failure cannot open a box that would keep the process alive.
    void drop_pending_outcomes();
    // Waits a bounded time for credential-store writes still in flight; called once the event loop has ended.
    void finish_pending_saves(std::chrono::milliseconds bound);

    QWidget* root;
    settings::SettingsRecord& config() { return *_record; }

    // The settings panel's.
    bool& settings_visible;
    widgets::FlatButton*& settings_toggle;
    QWidget* main = nullptr;
    QWidget*& settings_panel;
    QWidget*& _settings_slot;
    QString& provider_var;
    QComboBox*& provider_combo;
    widgets::FlatEntry*& model_entry;
    widgets::FlatEntry*& apikey_entry;
    widgets::FlatEntry*& baseurl_entry;
    // The style bar's.
    QWidget*& style_bar;
    QString& style_var;
    std::map<QString, styles::StyleChip*>& style_buttons;
    QWidget*& custom_frame;
    ProseEdit*& custom_prompt;
    // The text panes'.
    QString& word_count_var;
    QLabel*& word_count_label;
    ProseEdit*& input_text;
    ProseEdit*& output_text;
    QSplitter*& pane;
    widgets::FlatButton* improve_btn = nullptr;
    widgets::FlatButton*& load_btn;
    widgets::FlatButton*& save_btn;
    widgets::FlatButton*& copy_btn;
    // The refinement under way, or null.
    std::shared_ptr<Run> _run;
    QShortcut* stop_key = nullptr;
    QString status_var;
    widgets::StatusLine* status_label = nullptr;
    QString status_color;

private:
    void _build_header(QWidget* parent);
    // Replaces the output pane's text as one edit that Undo reverses.
    void _replace_output(const QString& text);
    // The parts of `run` that are in, joined; the separator after the last is left off unless every part is in.
    static QString _joined(const Run& run, bool whole);
    void _end_run();
    QWidget* _build_bottom_bar(QWidget* parent);
    void _bind_keys();
};

} // namespace stovrin
