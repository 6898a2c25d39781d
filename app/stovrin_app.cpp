/*
 * Builds the main window and runs a refinement from button press to result. The constructor fills
 * the gaps in the environment, creates the settings, style and text helpers, starts reading the
 * credentials and then has build_ui lay the window out. on_improve checks the entries, copies them
 * into a request and gives it to the runner, whose callbacks gather the refined parts in a shared
 * Run. `_run` names the run under way, and a callback that belongs to another run does nothing. A
 * run ends by finishing, failing or being stopped; each ending closes it through _end_run and
 * enables the button again.
 */
#include "app/stovrin_app.h"

#include "app/document_actions.h"
#include "app/layout_kit.h"
#include "app/refinement_runner.h"
#include "app/settings_panel.h"
#include "app/style_bar.h"
#include "app/style_catalogue.h"
#include "app/window_keys.h"
#include "providers/provider_catalogue.h"
#include "providers/text_parts.h"
#include "settings/keychain_store.h"
#include "settings/text_strip.h"
#include "widgets/error_box.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/glyph_text.h"
#include "widgets/proportional_splitter.h"
#include "widgets/prose_edit.h"
#include "widgets/status_line.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace stovrin {
namespace {

const QString STATUS_READY = QStringLiteral("Ready");
const QString STATUS_NO_TEXT = QStringLiteral("\u26A0  Paste some text first");
const QString STATUS_NO_MODEL = QStringLiteral("\u26A0  Enter a model name in Settings");
const QString STATUS_NO_KEY = QStringLiteral("\u26A0  Enter your API key in Settings");
// Shown as it stands until the text is in more than one part; on_progress then appends the count,
// as in "part 2 of 3".
const QString STATUS_REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");
const QString STATUS_DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
// The whole status when no refined part is in. A failure after some parts came in builds its own
// text with parts_in instead.
const QString STATUS_FAILED = QStringLiteral("\u274C  Error \u2014 see details");
const QString STATUS_CUT = QStringLiteral("\u26A0  Cut off at the model's length limit");
const QString STATUS_STOPPED = QStringLiteral("\u23F9  Stopped");

// How many of a text's parts a stopped or failed refinement brought in.
QString parts_in(int done, int parts) {
    // With done = 2 and parts = 5 this reads "2 of 5 parts refined".
    return QStringLiteral("%1 of %2 parts refined").arg(done).arg(parts);
}

// The settings record and the providers take std::string, which toStdString encodes as UTF-8
// whatever the locale.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// The two empty strings are the caption and the start folder, both left to Qt. A cancelled dialog
// gives an empty name.
QString default_open_file_name(QWidget* parent, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

// Uses a dialog object rather than QFileDialog::getSaveFileName, because a default suffix can only
// be set on an object: a typed "draft" comes back as "draft.txt", while a name that already has a
// suffix keeps it.
QString default_save_file_name(QWidget* parent, const QString& filters) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // `filters` comes in the ";;"-joined form that the static open dialog takes, but
    // setNameFilters wants a list.
    dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        // An empty name means that the user chose nothing, as with the open dialog.
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

// The environment with every member left empty given the real thing; a key store made here is kept in `own`.
AppEnvironment completed(AppEnvironment env, std::unique_ptr<settings::KeyStore>& own) {
    // The environment holds only a plain pointer to the store, so `own` must live as long as the
    // environment does. A store that the caller passed in stays the caller's.
    if (env.key_store == nullptr) {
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
    if (!env.send) {
        env.send = send_refinement;
    }
    return env;
}

} // namespace

// Returns the designed size at a null corner when it fits or when no screen is known, which leaves
// the placing to the window manager. Otherwise it shrinks the window and centres it in the
// available area. Example: designed 1000x800 on an available 1366x768 at (0, 0) needs 832 in
// height, so the size becomes 1000x736 and the corner (183, 0).
QRect first_window_geometry(const QRect& available, QSize designed, QSize minimum) {
    // Room for the window manager's title bar and frame, which are not known before the window shows.
    constexpr int DECORATION = 32;
    if (available.isEmpty() ||
        (designed.width() <= available.width() && designed.height() + DECORATION <= available.height())) {
        return QRect(QPoint(), designed);
    }
    // The minimum is applied last and so wins over the screen: on a very small one the window may
    // be larger than the available area.
    const QSize size = designed.boundedTo(available.size() - QSize(0, DECORATION)).expandedTo(minimum);
    // Where the window is larger than the area, the differences go negative; clamping them at 0
    // keeps its top left corner on the screen.
    const QPoint corner(available.x() + std::max(0, (available.width() - size.width()) / 2),
                        available.y() + std::max(0, (available.height() - DECORATION - size.height()) / 2));
    return QRect(corner, size);
}

// A refinement under way: how to stop it, and the parts that are in so far with the white space that followed each.
struct StovrinApp::Run {
    StopFlag stop;
    // `texts` and `separators` grow together, one entry each per part, so index i means the same
    // part in both.
    QStringList texts;
    QStringList separators;
    // Stays 1 for a text sent as one request, since on_progress is not called then.
    int parts = 1;
};

// The sender used when the environment brings none. It runs on the runner's worker thread, so it
// may use the request alone and nothing of the window.
providers::ChatReply send_refinement(const RefinementRequest& in) {
    return providers::send_chat(in.provider,
                                {in.api_key, in.model, in.system_prompt, in.user_text, in.base_url, in.limits});
}

// completed() writes into `_own_store` while `_env` is being initialised, so that member has to be
// declared before `_env`; members are initialised in the order of their declaration, not of this
// list. The settings panel's widget pointers are still null here, as build_toggle and build create
// them later, so the members that mirror them must be references to its fields, not copies.
StovrinApp::StovrinApp(QWidget* root_window, AppEnvironment env)
    : _env(completed(std::move(env), _own_store)),
      _record(std::make_unique<settings::SettingsRecord>(_env.config_path, *_env.key_store)),
      _runner(std::make_unique<RefinementRunner>(_env.on_outcome_posted)),
      _settings(std::make_unique<SettingsPanel>(*_record)), _styles(std::make_unique<StyleBar>()),
      _text(std::make_unique<DocumentActions>(root_window, _env.open_file_name, _env.save_file_name)),
      root(root_window), settings_visible(_settings->visible), settings_toggle(_settings->toggle_button),
      settings_panel(_settings->panel), _settings_slot(_settings->slot), provider_var(_settings->provider),
      provider_combo(_settings->provider_combo), model_entry(_settings->model_entry),
      apikey_entry(_settings->apikey_entry), baseurl_entry(_settings->baseurl_entry), style_bar(_styles->bar),
      style_var(_styles->current), style_buttons(_styles->chips), custom_frame(_styles->custom_frame),
      custom_prompt(_styles->custom_prompt), word_count_var(_text->word_count),
      word_count_label(_text->word_count_label), input_text(_text->input_text), output_text(_text->output_text),
      pane(_text->pane), load_btn(_text->load_btn), save_btn(_text->save_btn), copy_btn(_text->copy_btn) {
    // The signal comes before the panel goes, and only when the panel is hidden through toggle();
    // show_panel alone saves nothing.
    QObject::connect(_settings.get(), &SettingsPanel::about_to_hide, _settings.get(), [this] { save_config(); });
    QObject::connect(_text.get(), &DocumentActions::status, _text.get(),
                     [this](const QString& text, const char* color) { _set_status(text, color); });

    root->setWindowTitle(QStringLiteral("Stovrin"));
    root->setMinimumSize(MINIMUM_SIZE);
    const QScreen* screen = root->screen();
    const QRect place =
        first_window_geometry(screen != nullptr ? screen->availableGeometry() : QRect(), DESIGNED_SIZE, MINIMUM_SIZE);
    root->resize(place.size());
    // A null corner means that no place was chosen, so the window manager is left to pick one.
    if (!place.topLeft().isNull()) {
        root->move(place.topLeft());
    }
    set_background(root, Theme::BG);
    // The icon first: its image plugin is loaded while no other thread loads libraries.
    _set_icon();
    // The credential store answers while the window is built; build_ui waits for it before the keys are shown.
    _record->begin_load();
    // Has to follow begin_load, because build_ui calls finish_load on the same record.
    build_ui();
}

StovrinApp::~StovrinApp() {
    // The queued callbacks capture `this` and touch widgets and members, so the queue is closed
    // before any member is destroyed. This does not wait for a request in flight, whose worker is
    // detached.
    drop_pending_outcomes();
}

void StovrinApp::drop_pending_outcomes() {
    _runner->drop_pending_outcomes();
}

void StovrinApp::_set_icon() {
    // The icon is only decoration: whatever fails here, the window opens without it.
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
        // QIcon built from a path is not null even when the file cannot be decoded; an empty list
        // of sizes is what tells that case.
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            root->setWindowIcon(icon);
        }
    } catch (...) {
    }
}

void StovrinApp::load_config() {
    _record->load_config();
}

// Stores the entries as typed, without the stripping that on_improve does for its request. Needs
// the widgets, so it may run only after build_ui.
void StovrinApp::save_config() {
    settings::SettingsRecord::WindowValues values;
    values.provider = utf8(provider_var);
    values.model = utf8(model_entry->get_value());
    values.api_key = utf8(apikey_entry->get_value());
    values.base_url = utf8(baseurl_entry->get_value());
    values.style = utf8(style_var);
    values.custom_prompt = utf8(custom_prompt->toPlainText());
    _record->save_config(values);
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

void StovrinApp::build_ui() {
    auto* outer = flat_layout<QVBoxLayout>(root, {0, 0, 0, 0});

    auto* header = new QWidget(root);
    header->setFixedHeight(56);
    set_background(header, Theme::BG_CARD);
    outer->addWidget(header);
    _build_header(header);

    auto* separator = new QWidget(root);
    separator->setFixedHeight(1);
    set_background(separator, Theme::BORDER);
    outer->addWidget(separator);

    main = new QWidget(root);
    set_background(main, Theme::BG);
    outer->addWidget(main, 1);
    auto* regions = flat_layout<QVBoxLayout>(main, {20, 12, 20, 12});

    // The regions keep a fixed order; hiding one closes its gap, so the settings panel always stands directly
    // above the style bar and the custom prompt frame directly below it.
    regions->addWidget(_settings->build(main));
    regions->addWidget(_styles->build_bar(main, _record->style()));
    regions->addWidget(_styles->build_custom_frame(main, _record->custom_prompt()));
    // The panes alone have a stretch factor, so they take the height that the other regions leave
    // or give up when hidden.
    regions->addWidget(_text->build_panes(main), 1);
    regions->addWidget(_build_bottom_bar(main));
    // Only now does the window need the keys, which the credential store has been reading meanwhile.
    _record->finish_load();
    // Must come after finish_load, which brings the keys, and before show_panel: fill_keys decides
    // from them whether the panel starts shown, and show_panel then applies that.
    _settings->fill_keys();

    _settings->show_panel(settings_visible);
    _styles->sync_custom_frame();

    // The keyboard walks the controls in reading order; the buttons and chips take no focus, and a hidden
    // region drops out of the walk by itself.
    const std::array<QWidget*, 7> reading_order{provider_combo, model_entry, apikey_entry, baseurl_entry,
                                                custom_prompt,  input_text,  output_text};
    // setTabOrder links two widgets at a time, so seven controls take six calls, each starting
    // from the widget that the previous call placed.
    for (std::size_t i = 1; i < reading_order.size(); ++i) {
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);
    }
    _bind_keys();
}

// Runs at the end of build_ui because it needs the buttons and style chips to exist.
void StovrinApp::_bind_keys() {
    // Ctrl with the keypad's Enter too: both keys insert a line break in a pane, so both should refine.
    bind_keys(root, improve_btn, {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    bind_keys(root, load_btn, QKeySequence::keyBindings(QKeySequence::Open));
    bind_keys(root, save_btn, QKeySequence::keyBindings(QKeySequence::Save));
    // Not QKeySequence::Copy: Ctrl+C copies the selection of the pane or entry with the focus.
    bind_keys(root, copy_btn, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});
    bind_keys(root, settings_toggle, {QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    // Escape stops a refinement wherever the focus is; while none runs, the key is left to the controls.
    stop_key = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    stop_key->setContext(Qt::WindowShortcut);
    // Holding Escape down counts as one press.
    stop_key->setAutoRepeat(false);
    // on_improve enables the shortcut and _end_run disables it, so it is active just while `_run`
    // is set.
    stop_key->setEnabled(false);
    QObject::connect(stop_key, &QShortcut::activated, root, [this] { stop_refinement(); });
    improve_btn->set_stop_key(stop_key->key(), [this] { stop_refinement(); });
    // Alt+1 picks the first entry of STYLES, Alt+2 the second, and so on. A tenth style would get
    // Key_1 + 9, which is the key code of the colon and not of a digit.
    static_assert(std::tuple_size_v<decltype(STYLES)> <= 9, "one digit key per style");
    int digit = 0;
    for (const StyleEntry& style : STYLES) {
        bind_keys(root, style_buttons.at(QString::fromUtf8(style.name)),
                  {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + digit++))});
    }
}

void StovrinApp::_build_header(QWidget* header) {
    auto* row = flat_layout<QHBoxLayout>(header, {0, 0, 0, 0});

    auto* title_frame = new QWidget(header);
    auto* title_row = flat_layout<QHBoxLayout>(title_frame, {20, 8, 20, 8});
    auto* paw = make_label(title_frame, QStringLiteral("\U0001F43E"), QFont(QLatin1String(EMOJI_FAMILY), 18),
                           Theme::ACCENT, true);
    // Gives assistive tools a name to read instead of the emoji.
    paw->setAccessibleName(QStringLiteral("Stovrin"));
    title_row->addWidget(paw, 0, Qt::AlignVCenter);
    title_row->addSpacing(8);
    title_row->addWidget(make_label(title_frame, QStringLiteral("Stovrin"), Theme::FONT_TITLE.font(), Theme::FG_BRIGHT),
                         0, Qt::AlignVCenter);
    auto* subtitle = make_label(title_frame, QStringLiteral("prose refinement"), Theme::FONT_SM.font(), Theme::FG_DIM);
    subtitle->setContentsMargins(10, 4, 0, 0);
    title_row->addWidget(subtitle, 0, Qt::AlignVCenter);
    row->addWidget(title_frame, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the Settings button at the right edge.
    row->addStretch(1);

    auto* settings_btn_frame = new QWidget(header);
    auto* button_row = new QHBoxLayout(settings_btn_frame);
    button_row->setContentsMargins(20, 0, 20, 0);
    button_row->addWidget(_settings->build_toggle(settings_btn_frame));
    row->addWidget(settings_btn_frame, 0, Qt::AlignVCenter);
}

QWidget* StovrinApp::_build_bottom_bar(QWidget* parent) {
    auto* bottom = new QWidget(parent);
    auto* row = flat_layout<QHBoxLayout>(bottom, {0, 12, 0, 0});

    improve_btn =
        new widgets::FlatButton(bottom, QStringLiteral("Improve Prose"), [this] { on_improve(); },
                                {.accent = true, .width = 180, .height = 40, .icon_text = QStringLiteral("\u2728")});
    row->addWidget(improve_btn, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    row->addSpacing(20);
    status_label = new widgets::StatusLine(bottom);
    status_label->setFont(Theme::FONT_SM.font());
    status_label->setWordWrap(false);
    // Without an explicit minimum, a label that does not wrap asks for the full width of its text,
    // and a long status could force the window wider.
    status_label->setMinimumWidth(1);
    row->addWidget(status_label, 0, Qt::AlignVCenter);
    row->addSpacing(20);
    // Needs `status_label`, so no status may be set before the bottom bar is built.
    _set_status(STATUS_READY);
    row->addStretch(1);

    _text->build_buttons(bottom, row);
    return bottom;
}

void StovrinApp::_style_combobox(QComboBox* combo) {
    SettingsPanel::style_combobox(combo);
}

void StovrinApp::toggle_settings() {
    _settings->toggle();
}

// Switches the record and the entries to the provider at `index` but does not move the combo box
// itself.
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

void StovrinApp::_set_status(const QString& text, const char* color) {
    // A null or an empty colour falls back to the dim one; `status_color` records the colour
    // really shown.
    const char* shown = color != nullptr && *color != '\0' ? color : Theme::FG_DIM;
    status_var = text;
    status_color = QString::fromLatin1(shown);
    QPalette pal = status_label->palette();
    pal.setColor(QPalette::WindowText, Theme::color(shown));
    status_label->setPalette(pal);
    status_label->setAccessibleDescription(text);
    status_label->show_status(text);
}

// Checks the input, closes the button, saves the settings and starts a run, then returns at once;
// the outcome arrives later through the callbacks. A refused input changes nothing but the status
// and, if need be, shows the settings panel.
void StovrinApp::on_improve() {
    const QString user_text = strip(input_text->toPlainText());
    if (user_text.isEmpty()) {
        _set_status(STATUS_NO_TEXT, Theme::WARNING);
        return;
    }
    const QString provider = provider_var;
    const QString model = strip(model_entry->get_value());
    const QString api_key = strip(apikey_entry->get_value());
    const QString base_url = strip(baseurl_entry->get_value());
    const QString system_prompt = _get_system_prompt();

    // toggle_settings would hide a panel that is already shown, hence the check before it.
    const auto refuse = [this](const QString& warning) {
        _set_status(warning, Theme::WARNING);
        if (!settings_visible) {
            toggle_settings();
        }
    };
    if (model.isEmpty()) {
        refuse(STATUS_NO_MODEL);
        return;
    }
    // A provider that needs no key goes through with the entry empty.
    if (providers::needs_key(utf8(provider)) && api_key.isEmpty()) {
        refuse(STATUS_NO_KEY);
        return;
    }

    // Stays disabled for the whole run, which keeps a second one from starting. Every path that
    // ends a run must enable it again: _show_result, _show_error, the partial failure in on_error
    // and stop_refinement.
    improve_btn->set_disabled(true);
    _set_status(STATUS_REFINING, Theme::ACCENT);
    save_config();

    RefinementRequest inputs;
    inputs.provider = utf8(provider);
    inputs.model = utf8(model);
    inputs.api_key = utf8(api_key);
    // A blank entry leaves the field unset, so the provider's default address applies.
    if (!base_url.isEmpty()) {
        inputs.base_url = utf8(base_url);
    }
    inputs.system_prompt = utf8(system_prompt);
    inputs.limits = _env.client_limits;
    // The system prompt goes along with every part, so the room for a part's text depends on it.
    // Computed here because `inputs` is moved into the sender below.
    const std::size_t budget = providers::part_budget(inputs.system_prompt);

    // The outcomes come back to the window only while it is open, and only while this run is the one under way.
    auto run = std::make_shared<Run>();
    // Set before the runner starts. `run->stop` is filled only when refine_in_parts returns, which
    // is early enough: Escape and the callbacks both come through the event loop, which cannot run
    // until this method is done.
    _run = run;
    stop_key->setEnabled(true);
    PartsCallbacks callbacks;
    callbacks.on_progress = [this, run](int part, int parts) {
        // Comparing the pointers drops what a former run still delivers: if run A is stopped and
        // run B started, a late callback of A finds B in `_run` and does nothing.
        if (_run == run) {
            run->parts = parts;
            _set_status(STATUS_REFINING + QStringLiteral(" part %1 of %2").arg(part).arg(parts), Theme::ACCENT);
        }
    };
    callbacks.on_part = [this, run](const QString& text, const QString& separator) {
        if (_run == run) {
            // Parts are only gathered here; the output pane keeps its earlier text until the run
            // ends.
            run->texts << text;
            run->separators << separator;
        }
    };
    callbacks.on_finished = [this, run](bool cut_at_limit) {
        if (_run == run) {
            // Clears `_run`, but the Run lives on through this callback's own pointer, so it can
            // still be joined below.
            _end_run();
            _show_result(_joined(*run, true), cut_at_limit);
        }
    };
    callbacks.on_error = [this, run](const QString& error, int part, int parts) {
        if (_run != run) {
            return;
        }
        _end_run();
        // A text sent as one request has no earlier parts to keep and no part number worth naming,
        // so the plain error will do.
        if (parts <= 1) {
            _show_error(error);
            return;
        }
        const auto done = static_cast<int>(run->texts.size());
        // With nothing refined, the text already in the output pane is left alone.
        if (done > 0) {
            _replace_output(_joined(*run, false));
        }
        improve_btn->set_disabled(false);
        // If part 3 of 5 fails, `done` is 2: the status says "2 of 5 parts refined", and the box
        // adds to the error "Part 3 of 5 failed; the 2 parts before it are in the refined text."
        _set_status(done > 0 ? QStringLiteral("\u274C  Error \u2014 %1, see details").arg(parts_in(done, parts))
                             : STATUS_FAILED,
                    Theme::ERROR);
        QString where = QStringLiteral("Part %1 of %2 failed").arg(part).arg(parts);
        if (done == 1) {
            where += QStringLiteral("; the part before it is in the refined text.");
        } else if (done > 1) {
            where += QStringLiteral("; the %1 parts before it are in the refined text.").arg(done);
        } else {
            where += QStringLiteral(".");
        }
        // The box comes last, when the run is closed, the button enabled and the status set, so
        // nothing in the window waits for it to be dismissed.
        _env.show_error_box(root, QStringLiteral("Request Failed"), error + QStringLiteral("\n\n") + where);
    };
    // The worker owns its inputs; each part goes as one ordinary request with the part as the user's text.
    run->stop = _runner->refine_in_parts(
        utf8(user_text), budget,
        [send = _env.send, inputs = std::move(inputs)](const std::string& part) {
            // Copied afresh for each call, because the sender runs once per part, and again for
            // the halves of a part that is cut in two.
            RefinementRequest request = inputs;
            request.user_text = part;
            return send(request);
        },
        std::move(callbacks));
}

// Reached by Escape and by the improve button's stop action. Keeps the parts that are in; does
// nothing when no run is under way.
void StovrinApp::stop_refinement() {
    if (!_run) {
        return;
    }
    // This copy keeps the Run alive after _end_run has let go of `_run`.
    const std::shared_ptr<Run> run = _run;
    // The worker watches this flag: it sends no further part, and the request under way is cut
    // off.
    run->stop->store(true);
    _end_run();
    const auto done = static_cast<int>(run->texts.size());
    if (done > 0) {
        _replace_output(_joined(*run, false));
    }
    improve_btn->set_disabled(false);
    if (done > 0) {
        // Two parts in out of five give "Stopped — 2 of 5 parts refined".
        _set_status(STATUS_STOPPED + QStringLiteral(" \u2014 ") + parts_in(done, run->parts), Theme::WARNING);
    } else {
        _set_status(STATUS_STOPPED);
    }
}

// From here on the run's remaining callbacks fail their comparison with `_run`. The button is left
// to the caller, which enables it after updating the output.
void StovrinApp::_end_run() {
    _run.reset();
    stop_key->setEnabled(false);
}

// Puts the text's own white space back between the refined parts. `whole` also keeps the separator
// after the last part, which a partial result leaves off: parts "A" and "B" with separators "\n\n"
// and "\n" give "A\n\nB\n" when whole and "A\n\nB" when not.
QString StovrinApp::_joined(const Run& run, bool whole) {
    QString text;
    for (qsizetype i = 0; i < run.texts.size(); ++i) {
        text += run.texts[i];
        if (whole || i + 1 < run.texts.size()) {
            text += run.separators[i];
        }
    }
    return text;
}

// Inserting over a full selection within one edit block makes the change a single undo step;
// setPlainText would clear the undo history instead.
void StovrinApp::_replace_output(const QString& text) {
    QTextCursor cursor(output_text->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

// A reply cut at the limit is still shown in full as far as it came; only the status differs.
void StovrinApp::_show_result(const QString& text, bool cut_at_limit) {
    _replace_output(text);
    improve_btn->set_disabled(false);
    if (cut_at_limit) {
        _set_status(STATUS_CUT, Theme::WARNING);
    } else {
        _set_status(STATUS_DONE, Theme::SUCCESS);
    }
}

// Leaves the output pane untouched, so an earlier result survives a failed request.
void StovrinApp::_show_error(const QString& msg) {
    improve_btn->set_disabled(false);
    _set_status(STATUS_FAILED, Theme::ERROR);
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

// Waits on the store that the environment points to, be it the caller's or the one made in
// completed().
void StovrinApp::finish_pending_saves(std::chrono::milliseconds bound) {
    _env.key_store->wait_for_writes(bound);
}

} // namespace stovrin
