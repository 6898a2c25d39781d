#pragma once

#include "app/app_environment.h"
#include "app/layout_kit.h"
#include "providers/chat_clients.h"
#include "refine/refinement.h"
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

class QAction;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QWidget;

namespace stovrin {

namespace widgets {
class FlatButton;
class FlatEntry;
class ProseEdit;
class StyleChip;
} // namespace widgets
namespace refine {
class Refinement;
struct Result;
struct StatusText;
} // namespace refine
class ChangeReview;
class DocumentActions;
class SettingsPanel;
class StyleBar;

using refine::RefinementRequest;

// The application: builds the one window on the given root widget from its parts (the settings panel, the style
// bar, the text panes with their actions, and the refinement), holds the settings record and shows what the
// refinement reports. The handlers and fields below are the window's vocabulary; where a part owns the thing,
// the handler forwards to it and the field refers to the part's own.
class StovrinApp final {
    // The parts come first, so that the fields below can refer to their members from the start.
    std::unique_ptr<settings::KeyStore> _own_store;
    AppEnvironment _env;
    std::unique_ptr<settings::SettingsRecord> _record;
    std::unique_ptr<refine::Refinement> _refinement;
    std::unique_ptr<SettingsPanel> _settings;
    std::unique_ptr<StyleBar> _styles;
    std::unique_ptr<DocumentActions> _text;
    std::unique_ptr<ChangeReview> _review;

public:
    explicit StovrinApp(QWidget* root, AppEnvironment env = {});
    ~StovrinApp();
    Q_DISABLE_COPY_MOVE(StovrinApp)

    void _set_icon();
    // Once the window shows, Qt knows the frame around it (on Wayland its own title bar at once; on X11 once the
    // window manager has framed it): the window and its least size are fitted to the free area with that frame.
    void fit_to_frame();
    // Saves the settings record from the window's values; what the save has to tell the writer, if anything, takes
    // the status line in the warning colour.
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
    // Checks the inputs and starts the refinement of the input pane's text.
    void on_improve();
    // Stops the refinement under way, if any: nothing more is sent, and the parts that are in stay.
    void stop_refinement();
    // The refinement has ended: its text in the output pane where it brought any, its status, and for a failure
    // the "Request Failed" box.
    void _show_result(const refine::Result& result);
    // Opens the "Request Failed" box with `msg`.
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
    // The review of the last result in the refined text.
    ChangeReview& change_review() { return *_review; }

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
    std::map<QString, widgets::StyleChip*>& style_buttons;
    QWidget*& custom_frame;
    widgets::ProseEdit*& custom_prompt;
    // The text panes'.
    QString& word_count_var;
    QLabel*& word_count_label;
    widgets::ProseEdit*& input_text;
    widgets::ProseEdit*& output_text;
    QSplitter*& pane;
    widgets::FlatButton* improve_btn = nullptr;
    widgets::FlatButton*& load_btn;
    widgets::FlatButton*& save_btn;
    widgets::FlatButton*& copy_btn;
    // The Stop action: Escape, offered by the Improve button, enabled only while a refinement runs.
    QAction* stop_key = nullptr;
    QString status_var;
    widgets::StatusLine* status_label = nullptr;
    QString status_color;

private:
    // The free area of the window's screen (window_free_area); empty without a screen.
    QRect _free_area() const;
    void _build_header(QWidget* parent);
    // The Improve and Stop actions as the refinement stands (running or not), and `status` in the status line.
    void _show_state(const refine::StatusText& status);
    QWidget* _build_bottom_bar(QWidget* parent);
};

} // namespace stovrin
