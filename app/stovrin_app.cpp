/*
 * Builds the main window and joins its parts: the settings panel, the style bar, the text panes,
 * the review of changes and the refinement that sends the text out. The parts report through
 * signals, which the constructor connects to the one status line here. A press of Improve goes
 * through on_improve, which checks the entries, builds a request and starts the refinement;
 * progress comes back to _show_state and the result to _show_result, which fills the output pane
 * and hands the result to the review. Keys load in the background between begin_load and
 * finish_load, so whatever needs them comes after the latter.
 */
#include "app/stovrin_app.h"

#include "app/change_review.h"
#include "app/document_actions.h"
#include "app/layout_kit.h"
#include "app/qt_strings.h"
#include "app/settings_panel.h"
#include "app/style_bar.h"
#include "app/window_actions.h"
#include "base/strip.h"
#include "providers/provider_catalogue.h"
#include "refine/sending_cost.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/status_line.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <array>

namespace stovrin {
namespace {

const QString STATUS_READY = QStringLiteral("Ready");
const QString STATUS_NO_TEXT = QStringLiteral("\u26A0  Paste some text first");
const QString STATUS_NO_MODEL = QStringLiteral("\u26A0  Enter a model name in Settings");
const QString STATUS_NO_KEY = QStringLiteral("\u26A0  Enter your API key in Settings");
const QString STATUS_NO_BASE_URL = QStringLiteral("\u26A0  Enter a base URL in Settings");

// Dim gives null, which _set_status turns into the dim colour.
const char* tone_color(refine::Tone tone) {
    switch (tone) {
    case refine::Tone::Accent:
        return widgets::Theme::ACCENT;
    case refine::Tone::Success:
        return widgets::Theme::SUCCESS;
    case refine::Tone::Warning:
        return widgets::Theme::WARNING;
    case refine::Tone::Error:
        return widgets::Theme::ERROR;
    case refine::Tone::Dim:
        break;
    }
    return nullptr;
}

} // namespace

// Members are set up in the order in which the class declares them, whatever the order of this
// list, so each one built from another must be declared after it. The settings panel's widgets are
// still null here, and build_ui uses them by these names once the panel is built, so the names
// must refer to the panel's own fields: copies taken now would stay null.
StovrinApp::StovrinApp(QWidget* root_window, AppEnvironment env)
    : _env(with_defaults(std::move(env), _own_store)),
      _record(std::make_unique<settings::SettingsRecord>(_env.config_path, *_env.key_store)),
      _refinement(std::make_unique<refine::Refinement>(_env.send, _env.on_outcome_posted)),
      _settings(std::make_unique<SettingsPanel>(*_record)), _styles(std::make_unique<StyleBar>()),
      _text(std::make_unique<DocumentActions>(root_window, _env.open_file_name, _env.save_file_name)),
      _review(std::make_unique<ChangeReview>(*_text)), root(root_window), settings_visible(_settings->visible),
      settings_toggle(_settings->toggle_button), settings_panel(_settings->panel), _settings_slot(_settings->slot),
      provider_var(_settings->provider), provider_combo(_settings->provider_combo), model_entry(_settings->model_entry),
      apikey_entry(_settings->apikey_entry), baseurl_entry(_settings->baseurl_entry), style_bar(_styles->bar),
      style_var(_styles->current), style_buttons(_styles->chips), custom_frame(_styles->custom_frame),
      custom_prompt(_styles->custom_prompt), word_count_var(_text->word_count),
      word_count_label(_text->word_count_label), input_text(_text->input_text), output_text(_text->output_text),
      pane(_text->pane), load_btn(_text->load_btn), save_btn(_text->save_btn), copy_btn(_text->copy_btn) {
    // The sender is also the context of this connection and those below, so each handler, which
    // uses this window, is cut off when its part is destroyed.
    QObject::connect(_settings.get(), &SettingsPanel::about_to_hide, _settings.get(), [this] { save_config(); });
    // A failed write to the credential store is told where the writer looks, unless a refinement holds the status.
    _record->on_store_answer = [this](bool failed) {
        _settings->show_store_notice();
        if (failed && !_refinement->running()) {
            _set_status(_record->store_notice(), widgets::Theme::WARNING);
        }
    };
    QObject::connect(_text.get(), &DocumentActions::status, _text.get(),
                     [this](const QString& text, const char* color) { _set_status(text, color); });
    QObject::connect(_review.get(), &ChangeReview::status, _review.get(),
                     [this](const refine::StatusText& status) { _set_status(status.text, tone_color(status.tone)); });
    QObject::connect(_refinement.get(), &refine::Refinement::progress, _refinement.get(),
                     [this](int done, int parts, int waiting_seconds) {
                         _show_state(refine::running_status(done, parts, waiting_seconds));
                     });
    QObject::connect(_refinement.get(), &refine::Refinement::finished, _refinement.get(),
                     [this](const refine::Result& result) { _show_result(result); });

    root->setWindowTitle(QStringLiteral("Stovrin"));
    const QRect area = _free_area();
    // The minimum and the first size come from the same free area, which is empty when the window
    // has no screen.
    root->setMinimumSize(least_window_size(area, MINIMUM_SIZE));
    const QRect place = first_window_geometry(area, DESIGNED_SIZE, MINIMUM_SIZE);
    root->resize(place.size());
    // A place at 0, 0 counts as none given: the window is then sized but not moved, and its
    // position is left to the platform.
    if (!place.topLeft().isNull()) {
        root->move(place.topLeft());
    }
    set_background(root, widgets::Theme::BG);
    // The icon first: its image plugin is loaded while no other thread loads libraries.
    _set_icon();
    // The credential store answers while the window is built; build_ui waits for it before the keys are shown.
    _record->begin_load();
    build_ui();
}

// The handlers of outcomes still on their way use this object, so they are dropped while its
// members still stand.
StovrinApp::~StovrinApp() {
    drop_pending_outcomes();
}

void StovrinApp::drop_pending_outcomes() {
    _refinement->drop_pending_outcomes();
    _review->drop_pending_outcomes();
}

QRect StovrinApp::_free_area() const {
    const QScreen* screen = root->screen();
    return screen != nullptr
               ? window_free_area(QGuiApplication::platformName(), screen->geometry(), screen->availableGeometry())
               : QRect();
}

// The frame's margins are known only once the window system has put a frame round the window.
// Until then they are null and the call changes nothing.
void StovrinApp::fit_to_frame() {
    const QWindow* window = root->windowHandle();
    const QMargins frame = window != nullptr ? window->frameMargins() : QMargins();
    if (frame.isNull()) {
        return;
    }
    const QRect area = _free_area();
    const QSize least = least_window_size(area, MINIMUM_SIZE, frame);
    root->setMinimumSize(least);
    if (!area.isEmpty()) {
        // The window shrinks to what the frame leaves of the area, but the least size wins over
        // that. With an area of 1000 by 700 and margins of 8 at the sides and bottom and 31 at the
        // top, 984 by 661 is left, so a window of 1100 by 640 becomes 984 by 640 if the least size
        // is no larger.
        root->resize(root->size().boundedTo(area.size().shrunkBy(frame)).expandedTo(least));
    }
}

// The icon is optional: a missing file, an unreadable one or an exception leaves the window with
// the icon it had, and start-up goes on.
void StovrinApp::_set_icon() {
    try {
        const QString folder = QCoreApplication::applicationDirPath();
        if (folder.isEmpty()) {
            return;
        }
        const QString path = QFileInfo(folder).absoluteFilePath() + QStringLiteral("/icon.ico");
        if (!QFileInfo::exists(path)) {
            return;
        }
        const QIcon icon(path);
        // An icon made from a path is not null even where the file cannot be decoded, so its sizes
        // are asked for too.
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            root->setWindowIcon(icon);
        }
    } catch (...) {
    }
}

// Takes the entries as they stand, with the spaces that on_improve strips from its request. It
// runs when the user hides the panel and after each refinement started.
void StovrinApp::save_config() {
    settings::SettingsRecord::WindowValues values;
    values.provider = utf8(provider_var);
    values.model = utf8(model_entry->get_value());
    values.api_key = utf8(apikey_entry->get_value());
    values.base_url = utf8(baseurl_entry->get_value());
    values.style = utf8(style_var);
    values.custom_prompt = utf8(custom_prompt->text());
    _record->save_config(values);
    // What the save has to tell (settings that could not be written, keys kept in clear) takes the status line.
    if (const QString notice = _record->take_notice(); !notice.isEmpty()) {
        _set_status(notice, widgets::Theme::WARNING);
    }
}

std::string StovrinApp::_get_key_for_provider(const QString& name) const {
    return _record->_get_key_for_provider(utf8(name));
}

std::string StovrinApp::_get_url_for_provider(const QString& name) const {
    return _record->_get_url_for_provider(utf8(name));
}

std::string StovrinApp::_get_model_for_provider(const QString& name) const {
    return _record->_get_model_for_provider(utf8(name));
}

// Builds the regions from top to bottom. The order of the steps matters at the end: the keys
// decide whether the panel starts shown, and the tab order needs all its controls built.
void StovrinApp::build_ui() {
    auto* outer = flat_layout<QVBoxLayout>(root, {0, 0, 0, 0});

    auto* header = new QWidget(root);
    header->setFixedHeight(56);
    set_background(header, widgets::Theme::BG_CARD);
    outer->addWidget(header);
    _build_header(header);

    auto* separator = new QWidget(root);
    separator->setFixedHeight(1);
    set_background(separator, widgets::Theme::BORDER);
    outer->addWidget(separator);

    main = new QWidget(root);
    set_background(main, widgets::Theme::BG);
    // The stretch gives this part all the spare height; the panes below take it in turn within the
    // regions.
    outer->addWidget(main, 1);
    auto* regions = flat_layout<QVBoxLayout>(main, {20, 12, 20, 12});

    // The regions keep a fixed order; hiding one closes its gap, so the settings panel always stands directly
    // above the style bar and the custom prompt frame directly below it.
    regions->addWidget(_settings->build(main));
    regions->addWidget(_styles->build_bar(main, _record->style()));
    regions->addWidget(_styles->build_custom_frame(main, _record->custom_prompt()));
    regions->addWidget(_text->build_panes(main), 1);
    _review->build(root);
    regions->addWidget(_build_bottom_bar(main));
    // Only now does the window need the keys, which the credential store has been reading meanwhile.
    _record->finish_load();
    _settings->fill_keys();

    // This comes after fill_keys, which sets whether the panel is shown by whether the record
    // holds keys.
    _settings->show_panel(settings_visible);
    _styles->sync_custom_frame();

    // The keyboard walks the controls in reading order; the buttons and chips take no focus, and a hidden
    // region drops out of the walk by itself.
    const std::array<QWidget*, 7> reading_order{provider_combo, model_entry, apikey_entry, baseurl_entry,
                                                custom_prompt,  input_text,  output_text};
    // Each call places one control straight after the one before it, so the pairs are linked from
    // front to back. All of them must already stand in the same window.
    for (std::size_t i = 1; i < reading_order.size(); ++i) {
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);
    }
    // What the writer types first is text: the focus starts in the input pane, never on a setting.
    input_text->setFocus();
}

void StovrinApp::_build_header(QWidget* header) {
    auto* row = flat_layout<QHBoxLayout>(header, {0, 0, 0, 0});

    auto* title_frame = new QWidget(header);
    auto* title_row = flat_layout<QHBoxLayout>(title_frame, {20, 8, 20, 8});
    auto* paw = make_label(title_frame, QStringLiteral("\U0001F43E"), QFont(QLatin1String(widgets::EMOJI_FAMILY), 18),
                           widgets::Theme::ACCENT, true);
    // Gives a screen reader a name to read in place of the emoji.
    paw->setAccessibleName(QStringLiteral("Stovrin"));
    title_row->addWidget(paw, 0, Qt::AlignVCenter);
    title_row->addSpacing(8);
    title_row->addWidget(make_label(title_frame, QStringLiteral("Stovrin"), widgets::Theme::FONT_TITLE.font(),
                                    widgets::Theme::FG_BRIGHT),
                         0, Qt::AlignVCenter);
    auto* subtitle = make_label(title_frame, QStringLiteral("prose refinement"), widgets::Theme::FONT_SM.font(),
                                widgets::Theme::FG_DIM);
    subtitle->setContentsMargins(10, 4, 0, 0);
    title_row->addWidget(subtitle, 0, Qt::AlignVCenter);
    row->addWidget(title_frame, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* settings_btn_frame = new QWidget(header);
    auto* button_row = new QHBoxLayout(settings_btn_frame);
    button_row->setContentsMargins(20, 0, 20, 0);
    // The button finds its action through the window of its parent, so the frame must already
    // stand in the header, and the header in the window.
    button_row->addWidget(_settings->build_toggle(settings_btn_frame));
    row->addWidget(settings_btn_frame, 0, Qt::AlignVCenter);
}

QWidget* StovrinApp::_build_bottom_bar(QWidget* parent) {
    auto* bottom = new QWidget(parent);
    auto* row = flat_layout<QHBoxLayout>(bottom, {0, 12, 0, 0});

    // The refinement is the context: no key reaches the window's handlers once they are gone.
    QAction* improve = window_action(root, WindowCommand::Improve);
    QObject::connect(improve, &QAction::triggered, _refinement.get(), [this] { on_improve(); });
    stop_key = window_action(root, WindowCommand::Stop);
    // Nothing runs yet, so there is nothing to stop; _show_state enables this action while a
    // refinement runs.
    stop_key->setEnabled(false);
    QObject::connect(stop_key, &QAction::triggered, _refinement.get(), [this] { stop_refinement(); });
    improve_btn = new widgets::FlatButton(
        bottom, improve, {.accent = true, .width = 180, .height = 40, .icon_text = QStringLiteral("\u2728")});
    // The one button serves both actions, so it is given the stop action beside its own.
    improve_btn->set_stop_action(stop_key);
    row->addWidget(improve_btn, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    row->addSpacing(20);
    status_label = new widgets::StatusLine(bottom);
    status_label->setFont(widgets::Theme::FONT_SM.font());
    status_label->setWordWrap(false);
    // A least width of one pixel overrides the width that the label's text asks for, so a long
    // status cannot force the window wider.
    status_label->setMinimumWidth(1);
    row->addWidget(status_label, 0, Qt::AlignVCenter);
    row->addSpacing(20);
    // _set_status writes to the label, so the first status has to wait until the label is made.
    _set_status(STATUS_READY);
    row->addStretch(1);

    _text->build_buttons(bottom, row);
    return bottom;
}

// Like the other one-line methods here, this only forwards: the state and the behaviour belong to
// the part it calls, and changes to them go there.
void StovrinApp::_style_combobox(QComboBox* combo) {
    SettingsPanel::style_combobox(combo);
}

void StovrinApp::toggle_settings() {
    _settings->toggle();
}

void StovrinApp::_on_provider_change(int index) {
    _settings->on_provider_change(index);
}

void StovrinApp::_select_style(const QString& name) {
    _styles->select(name);
}

void StovrinApp::_highlight_style(const QString& active) {
    _styles->highlight(active);
}

void StovrinApp::_update_word_count() {
    _text->update_word_count();
}

QString StovrinApp::_get_system_prompt() const {
    return _styles->system_prompt();
}

// A null or empty colour means the dim one. The text and the colour's name are also kept in
// status_var and status_color, as last shown.
void StovrinApp::_set_status(const QString& text, const char* color) {
    const char* shown = color != nullptr && *color != '\0' ? color : widgets::Theme::FG_DIM;
    status_var = text;
    status_color = QString::fromLatin1(shown);
    QPalette pal = status_label->palette();
    pal.setColor(QPalette::WindowText, widgets::Theme::color(shown));
    status_label->setPalette(pal);
    status_label->setAccessibleDescription(text);
    status_label->show_status(text);
}

// The checks run in a fixed order, text, model, key, base URL, and the first that fails ends the
// press with its own warning. Nothing is saved or sent until all have passed and the writer has
// agreed to a large text.
void StovrinApp::on_improve() {
    // Text of nothing but white space counts as empty, and the request carries the stripped text.
    const QString user_text = base::strip(input_text->text());
    if (user_text.isEmpty()) {
        _set_status(STATUS_NO_TEXT, widgets::Theme::WARNING);
        return;
    }
    const QString provider = provider_var;
    const QString model = base::strip(model_entry->get_value());
    const QString api_key = base::strip(apikey_entry->get_value());
    const QString base_url = base::strip(baseurl_entry->get_value());
    const QString system_prompt = _get_system_prompt();

    // The panel shows, and the keyboard goes to the entry that the writer has to fill in.
    const auto refuse = [this](const QString& warning, QWidget* entry) {
        _set_status(warning, widgets::Theme::WARNING);
        // toggle_settings would hide a panel that is already shown, so it is called only for a
        // hidden one.
        if (!settings_visible) {
            toggle_settings();
        }
        entry->setFocus(Qt::OtherFocusReason);
    };
    if (model.isEmpty()) {
        refuse(STATUS_NO_MODEL, model_entry);
        return;
    }
    // A blank key or base URL is refused only for a provider that needs it.
    if (providers::needs_key(utf8(provider)) && api_key.isEmpty()) {
        refuse(STATUS_NO_KEY, apikey_entry);
        return;
    }
    if (providers::needs_base_url(utf8(provider)) && base_url.isEmpty()) {
        refuse(STATUS_NO_BASE_URL, baseurl_entry);
        return;
    }

    refine::RefinementRequest request;
    request.provider = utf8(provider);
    request.model = utf8(model);
    request.api_key = utf8(api_key);
    // A blank entry leaves the request's base URL unset, so that it is not taken for an address.
    if (!base_url.isEmpty()) {
        request.base_url = utf8(base_url);
    }
    request.system_prompt = utf8(system_prompt);
    request.user_text = utf8(user_text);
    request.limits = _env.client_limits;
    // A text of more requests than a long chapter takes goes only on the writer's yes, asked at each press.
    if (const refine::SendingCost cost = refine::sending_cost(request.system_prompt, request.user_text);
        refine::asks_before_sending(cost) && !_env.ask_to_send(root, refine::sending_question(cost))) {
        return;
    }
    // The request is moved away here, so anything that reads it, such as the cost above, must come
    // before.
    _refinement->start(std::move(request));
    _show_state(refine::running_status());
    // After the running status, so that what the save has to tell stands in its place.
    save_config();
}

void StovrinApp::stop_refinement() {
    _refinement->stop();
}

// Improve and Stop are enabled in turn, never both. The refinement is asked whether it runs, so a
// caller must have started it before calling this.
void StovrinApp::_show_state(const refine::StatusText& status) {
    const bool running = _refinement->running();
    improve_btn->action()->setEnabled(!running);
    stop_key->setEnabled(running);
    _review->set_refinement_running(running);
    _set_status(status.text, tone_color(status.tone));
}

void StovrinApp::_show_result(const refine::Result& result) {
    // A result without text leaves the output, and any review open on it, as they are.
    if (result.shows_text()) {
        // A review open on the text that the result replaces ends first, with the writer's choices.
        _review->finish();
        _text->replace_output(result.text());
        // The review takes the result only once the new text is in the output pane.
        _review->take_result(result, _refinement->ending());
    }
    _show_state(refine::ending_status(result));
    // The box opens after the status and the buttons have changed, so the window behind it already
    // shows how the refinement ended.
    if (result.ending == refine::Ending::Failed) {
        _show_error(refine::failure_message(result));
    }
}

void StovrinApp::_show_error(const QString& msg) {
    _env.show_error_box(root, QStringLiteral("Request Failed"), msg);
}

void StovrinApp::copy_output() {
    _text->copy_output();
}

void StovrinApp::save_output() {
    _text->save_output();
}

void StovrinApp::load_file() {
    _text->load_file();
}

// The store's answers to writes come back through on_store_answer, so a caller about to end the
// program can wait for them here, with `bound` as the limit.
void StovrinApp::finish_pending_saves(std::chrono::milliseconds bound) {
    _env.key_store->wait_for_writes(bound);
}

} // namespace stovrin
