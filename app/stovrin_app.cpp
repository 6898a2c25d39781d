#include "app/stovrin_app.h"

#include "app/style_catalogue.h"
#include "app/text_actions.h"
#include "providers/errors.h"
#include "providers/provider_catalogue.h"
#include "settings/keychain_store.h"
#include "settings/text_strip.h"
#include "widgets/card.h"
#include "widgets/clip_row.h"
#include "widgets/dark_selector.h"
#include "widgets/error_box.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/glyph_text.h"
#include "widgets/proportional_splitter.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <mutex>
#include <thread>

namespace stovrin {

// The link from refinement workers back to the window. A worker posts only while `target` is set; the window
// clears it under the lock before it goes away, so a late outcome is dropped instead of reaching a destroyed
// object.
struct HandBack {
    std::mutex mutex;
    QObject* target = nullptr;
    StovrinApp* app = nullptr;
    std::function<std::string(const RefinementRequest&)> send;
    std::function<void(bool handed_over)> on_posted;
};

namespace {

const QString STATUS_READY = QStringLiteral("Ready");
const QString STATUS_NO_TEXT = QStringLiteral("\u26A0  Paste some text first");
const QString STATUS_NO_MODEL = QStringLiteral("\u26A0  Enter a model name in Settings");
const QString STATUS_NO_KEY = QStringLiteral("\u26A0  Enter your API key in Settings");
const QString STATUS_REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");
const QString STATUS_DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
const QString STATUS_FAILED = QStringLiteral("\u274C  Error \u2014 see details");
const QString STATUS_COPIED = QStringLiteral("\U0001F4CB  Copied to clipboard");
const QString STATUS_NOTHING_TO_COPY = QStringLiteral("Nothing to copy yet");
const QString STATUS_NOTHING_TO_SAVE = QStringLiteral("Nothing to save yet");
const QString STATUS_SAVED = QStringLiteral("\U0001F4BE  Saved to ");
const QString STATUS_LOADED = QStringLiteral("\U0001F4C2  Loaded ");

const QString DISCLAIMER = QStringLiteral(
    "\u26A0  API keys are stored locally on your machine. Tallowmere is not responsible for any charges incurred "
    "through your API token usage. You are solely responsible for managing your own API keys and monitoring usage "
    "with your provider.");

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

void set_background(QWidget* widget, const char* color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::color(color));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* fg, bool glyphs = false) {
    auto* label = new QLabel(parent);
    if (glyphs) {
        label->setTextFormat(Qt::RichText);
        label->setText(widgets::glyph_rich_text(text));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::color(fg));
    label->setPalette(pal);
    return label;
}

QFont bold_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setBold(true);
    return font;
}

// A layout with the given margins and no spacing of its own; the window's gaps are set where they stand.
template <class Layout> Layout* flat_layout(QWidget* widget, QMargins margins) {
    auto* layout = new Layout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

// Calls a function for every key release on the watched widget.
class KeyReleaseHook final : public QObject {
public:
    KeyReleaseHook(QObject* watched, std::function<void()> on_release)
        : QObject(watched), _on_release(std::move(on_release)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            _on_release();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _on_release;
};

// Qt's event queue already orders a queued call after the worker that posted it, but through a futex lock that
// ThreadSanitizer cannot see. Holding this lock while posting and taking it first on arrival gives the same order
// in a form it checks, so the outcome's hand-over stays under its watch; uncontended, it costs next to nothing.
std::mutex& post_order() {
    static std::mutex order;
    return order;
}

void post(const std::shared_ptr<HandBack>& hand_back, std::function<void(StovrinApp&)> call) {
    bool handed_over = false;
    {
        std::lock_guard lock(hand_back->mutex);
        if (hand_back->target != nullptr) {
            StovrinApp* app = hand_back->app;
            const std::lock_guard order(post_order());
            handed_over = QMetaObject::invokeMethod(
                hand_back->target,
                [app, call = std::move(call)] {
                    { const std::lock_guard arrived(post_order()); }
                    call(*app);
                },
                Qt::QueuedConnection);
        }
    }
    if (hand_back->on_posted) {
        hand_back->on_posted(handed_over);
    }
}

// The body of one refinement worker: it owns its inputs and touches nothing of the window but the post.
void run(const std::shared_ptr<HandBack>& hand_back, const RefinementRequest& inputs) {
    try {
        const QString result = qs(hand_back->send(inputs));
        post(hand_back, [result](StovrinApp& app) { app._show_result(result); });
    } catch (const std::exception& e) {
        std::string message = e.what();
        if (message.empty()) {
            message = providers::error_kind_name(e) + ": Unknown error";
        }
        try {
            const QString text = qs(message);
            post(hand_back, [text](StovrinApp& app) { app._show_error(text); });
        } catch (...) {
        }
    } catch (...) {
        try {
            post(hand_back, [](StovrinApp& app) { app._show_error(QStringLiteral("Error: Unknown error")); });
        } catch (...) {
        }
    }
}

QString default_open_file_name(QWidget* parent, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

QString default_save_file_name(QWidget* parent, const QString& filters) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::string send_refinement(const RefinementRequest& in) {
    if (in.provider == "Anthropic (Claude)") {
        return providers::request_anthropic(in.api_key, in.model, in.system_prompt, in.user_text, in.base_url,
                                            in.limits);
    }
    if (in.provider == "OpenAI (GPT)" || in.provider == "OpenAI-Compatible") {
        return providers::request_openai(in.api_key, in.model, in.system_prompt, in.user_text, in.base_url,
                                         in.limits);
    }
    if (in.provider == "Ollama (Local)") {
        return providers::request_ollama(in.model, in.system_prompt, in.user_text, in.base_url, in.limits);
    }
    return "Unknown provider.";
}

StovrinApp::StovrinApp(QWidget* root_window, AppEnvironment env)
    : root(root_window), _env(std::move(env)), _hand_back(std::make_shared<HandBack>()) {
    _hand_back->target = new QObject();
    _hand_back->app = this;
    _hand_back->send = _env.send ? _env.send : send_refinement;
    _hand_back->on_posted = _env.on_outcome_posted;
    if (_env.key_store == nullptr) {
        _own_store = std::make_unique<settings::KeychainStore>();
        _env.key_store = _own_store.get();
    }
    if (_env.config_path.isEmpty()) {
        _env.config_path = settings::config_path();
    }
    if (!_env.open_file_name) {
        _env.open_file_name = default_open_file_name;
    }
    if (!_env.save_file_name) {
        _env.save_file_name = default_save_file_name;
    }
    if (!_env.show_error_box) {
        _env.show_error_box = widgets::show_error_box;
    }
    _record = std::make_unique<settings::SettingsRecord>(_env.config_path, *_env.key_store);

    root->setWindowTitle(QStringLiteral("Stovrin"));
    root->resize(1020, 820);
    root->setMinimumSize(780, 640);
    set_background(root, Theme::BG);
    _set_icon();
    load_config();
    build_ui();
}

StovrinApp::~StovrinApp() {
    drop_pending_outcomes();
}

void StovrinApp::drop_pending_outcomes() {
    QObject* target = nullptr;
    {
        std::lock_guard lock(_hand_back->mutex);
        target = _hand_back->target;
        _hand_back->target = nullptr;
        _hand_back->app = nullptr;
    }
    delete target; // drops any outcome already posted but not yet delivered
}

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
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            root->setWindowIcon(icon);
        }
    } catch (...) {
    }
}

void StovrinApp::load_config() {
    _record->load_config();
}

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
    regions->addWidget(_build_settings_panel(main));
    style_bar = _build_style_bar(main);
    regions->addWidget(style_bar);
    regions->addWidget(_build_custom_frame(main));
    pane = _build_split_pane(main);
    regions->addWidget(pane, 1);
    regions->addWidget(_build_bottom_bar(main));

    _show_settings_panel(settings_visible);
    custom_frame->setVisible(style_var == QLatin1String(CUSTOM_STYLE));
}

void StovrinApp::_build_header(QWidget* header) {
    auto* row = flat_layout<QHBoxLayout>(header, {0, 0, 0, 0});

    auto* title_frame = new QWidget(header);
    auto* title_row = flat_layout<QHBoxLayout>(title_frame, {20, 8, 20, 8});
    auto* paw = make_label(title_frame, QStringLiteral("\U0001F43E"), QFont(QLatin1String(EMOJI_FAMILY), 18),
                           Theme::ACCENT);
    paw->setAccessibleName(QStringLiteral("Stovrin"));
    title_row->addWidget(paw, 0, Qt::AlignVCenter);
    title_row->addSpacing(8);
    title_row->addWidget(make_label(title_frame, QStringLiteral("Stovrin"), Theme::FONT_TITLE.font(), Theme::FG_BRIGHT),
                         0, Qt::AlignVCenter);
    auto* subtitle =
        make_label(title_frame, QStringLiteral("prose refinement"), Theme::FONT_SM.font(), Theme::FG_DIM);
    subtitle->setContentsMargins(10, 4, 0, 0);
    title_row->addWidget(subtitle, 0, Qt::AlignVCenter);
    row->addWidget(title_frame, 0, Qt::AlignVCenter);
    row->addStretch(1);

    settings_visible = !_record->has_keys();

    auto* settings_btn_frame = new QWidget(header);
    auto* button_row = new QHBoxLayout(settings_btn_frame);
    button_row->setContentsMargins(20, 0, 20, 0);
    settings_toggle = new widgets::FlatButton(
        settings_btn_frame, QStringLiteral("Settings"), [this] { toggle_settings(); },
        {.width = 120, .height = 32, .icon_text = QStringLiteral("\u2699")});
    button_row->addWidget(settings_toggle);
    row->addWidget(settings_btn_frame, 0, Qt::AlignVCenter);
}

QWidget* StovrinApp::_build_settings_panel(QWidget* parent) {
    _settings_slot = new QWidget(parent);
    auto* slot_layout = new QVBoxLayout(_settings_slot);
    slot_layout->setContentsMargins(0, 0, 0, 12);
    auto* panel = new widgets::Card(_settings_slot, QMargins(16, 12, 16, 12));
    settings_panel = panel;
    slot_layout->addWidget(panel);
    auto* rows = flat_layout<QVBoxLayout>(panel, {0, 0, 0, 0});
    const QFont label_font = Theme::FONT_SM.font();

    // Provider row: two lines by three columns, the third taking the spare width.
    auto* prov_row = new QWidget(panel);
    auto* grid = new QGridLayout(prov_row);
    grid->setContentsMargins(0, 0, 0, 8 + 2);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    grid->addWidget(make_label(prov_row, QStringLiteral("Provider"), label_font, Theme::FG_DIM), 0, 0, Qt::AlignLeft);
    grid->addWidget(make_label(prov_row, QStringLiteral("Model"), label_font, Theme::FG_DIM), 0, 1, Qt::AlignLeft);
    provider_var = qs(_record->provider());
    provider_combo = new QComboBox(prov_row);
    provider_combo->setAccessibleName(QStringLiteral("Provider"));
    provider_combo->setFocusPolicy(Qt::StrongFocus);
    provider_combo->setMinimumContentsLength(20);
    provider_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const std::string& name : providers::provider_names()) {
        provider_combo->addItem(qs(name));
    }
    grid->addWidget(provider_combo, 1, 0, Qt::AlignLeft);
    QObject::connect(provider_combo, &QComboBox::activated, provider_combo,
                     [this](int index) { _on_provider_change(index); });
    _style_combobox(provider_combo);
    const int provider_index = provider_combo->findText(provider_var, Qt::MatchExactly | Qt::MatchCaseSensitive);
    provider_combo->setPlaceholderText(provider_var);
    provider_combo->setCurrentIndex(provider_index);
    model_entry = new widgets::FlatEntry(prov_row, QStringLiteral("model id"), std::nullopt, 32);
    model_entry->setAccessibleName(QStringLiteral("Model"));
    grid->addWidget(model_entry, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    model_entry->set_value(qs(_get_model_for_provider(provider_var)));
    rows->addWidget(prov_row);

    const auto entry_row = [&](const QString& label_text, widgets::FlatEntry* entry) {
        auto* row = new QWidget(panel);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 8 + 2);
        column->setSpacing(2);
        column->addWidget(make_label(row, label_text, label_font, Theme::FG_DIM, true), 0, Qt::AlignLeft);
        entry->setParent(row);
        column->addWidget(entry);
        rows->addWidget(row);
    };
    apikey_entry = new widgets::FlatEntry(panel, QStringLiteral("sk-... or your key here"), QChar(0x2022), 60);
    apikey_entry->setAccessibleName(QStringLiteral("API Key"));
    entry_row(QStringLiteral("API Key"), apikey_entry);
    baseurl_entry = new widgets::FlatEntry(panel, QStringLiteral("Leave blank to use default"), std::nullopt, 60);
    baseurl_entry->setAccessibleName(QStringLiteral("Base URL"));
    entry_row(QStringLiteral("Base URL  (optional \u2014 for custom endpoints)"), baseurl_entry);
    if (const std::string key = _get_key_for_provider(provider_var); !key.empty()) {
        apikey_entry->set_value(qs(key));
    }
    if (const std::string url = _get_url_for_provider(provider_var); !url.empty()) {
        baseurl_entry->set_value(qs(url));
    }

    auto* disclaimer_frame = new QWidget(panel);
    auto* disclaimer_row = new QHBoxLayout(disclaimer_frame);
    disclaimer_row->setContentsMargins(0, 6, 0, 0);
    auto* disclaimer = make_label(disclaimer_frame, DISCLAIMER, Theme::FONT_XS.font(), Theme::FG_DIM, true);
    disclaimer->setWordWrap(true);
    disclaimer->setFixedWidth(700);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    disclaimer->setAccessibleName(DISCLAIMER);
    disclaimer_row->addWidget(disclaimer, 0, Qt::AlignLeft);
    disclaimer_row->addStretch(1);
    rows->addWidget(disclaimer_frame);
    return _settings_slot;
}

QWidget* StovrinApp::_build_style_bar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = flat_layout<QHBoxLayout>(bar, {0, 0, 0, 10});
    row->addWidget(make_label(bar, QStringLiteral("Style"), bold_font(10), Theme::ACCENT), 0, Qt::AlignVCenter);
    row->addSpacing(10);

    const auto saved_style = _record->config.find("style");
    style_var = saved_style != _record->config.end() && saved_style->is_string()
                    ? qs(saved_style->get<std::string>())
                    : QString::fromUtf8(DEFAULT_STYLE);
    style_buttons.clear();

    auto* chips = new styles::ClipRow(bar);
    auto* chip_row = flat_layout<QHBoxLayout>(chips->content(), {0, 0, 0, 0});
    for (const StyleEntry& style : STYLES) {
        const QString name = QString::fromUtf8(style.name);
        auto* chip = new styles::StyleChip(name, chips->content());
        chip_row->addWidget(chip);
        chip_row->addSpacing(6);
        QObject::connect(chip, &styles::StyleChip::pressed, chip, [this, name] { _select_style(name); });
        QObject::connect(chip, &styles::StyleChip::entered, chip, [this, name] { _on_chip_enter(name); });
        QObject::connect(chip, &styles::StyleChip::left, chip, [this, name] { _on_chip_leave(name); });
        style_buttons.emplace(name, chip);
    }
    chips->updateGeometry();
    row->addWidget(chips, 1);
    _highlight_style(style_var);
    return bar;
}

QWidget* StovrinApp::_build_custom_frame(QWidget* parent) {
    custom_frame = new QWidget(parent);
    auto* column = new QVBoxLayout(custom_frame);
    column->setContentsMargins(0, 0, 0, 10);
    custom_prompt = new ProseEdit(custom_frame, {.font = &Theme::FONT,
                                                  .text = Theme::FG,
                                                  .background = Theme::BG_INPUT,
                                                  .lines = 3,
                                                  .pad_x = 10,
                                                  .pad_y = 8,
                                                  .ring = true,
                                                  .scrollbar = false});
    custom_prompt->setUndoRedoEnabled(false);
    custom_prompt->setTabChangesFocus(false);
    custom_prompt->setAccessibleName(QStringLiteral("Custom instruction"));
    column->addWidget(custom_prompt);
    const auto saved = _record->config.find("custom_prompt");
    if (saved != _record->config.end() && saved->is_string() && !saved->get<std::string>().empty()) {
        custom_prompt->setPlainText(qs(saved->get<std::string>()));
    }
    custom_frame->hide();
    return custom_frame;
}

QSplitter* StovrinApp::_build_split_pane(QWidget* parent) {
    auto* split = new ProportionalSplitter(parent);

    const auto make_card = [&](const QString& heading, ProseEdit*& text_area, const char* text_color, bool undo) {
        auto* card = new widgets::Card(split);
        auto* column = flat_layout<QVBoxLayout>(card, {0, 0, 0, 0});
        auto* header = new QWidget(card);
        auto* header_row = flat_layout<QHBoxLayout>(header, {14, 10, 14, 0});
        header_row->addWidget(make_label(header, heading, bold_font(9), Theme::FG_DIM));
        header_row->addStretch(1);
        column->addWidget(header);
        text_area = new ProseEdit(card, {.font = &Theme::FONT_PROSE,
                                          .text = text_color,
                                          .background = Theme::BG_CARD,
                                          .lines = 8,
                                          .pad_x = 14,
                                          .pad_y = 10,
                                          .ring = false,
                                          .scrollbar = true});
        text_area->setUndoRedoEnabled(undo);
        text_area->setAccessibleName(heading);
        column->addWidget(text_area, 1);
        split->addWidget(card);
        return header_row;
    };

    QHBoxLayout* in_header = make_card(QStringLiteral("YOUR TEXT"), input_text, Theme::FG, true);
    word_count_var = format_word_count(0);
    word_count_label = make_label(input_text->parentWidget(), word_count_var, Theme::FONT_SM.font(), Theme::FG_DIM);
    in_header->addWidget(word_count_label);
    new KeyReleaseHook(input_text, [this] { _update_word_count(); });
    make_card(QStringLiteral("REFINED TEXT"), output_text, Theme::FG_BRIGHT, false);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    return split;
}

QWidget* StovrinApp::_build_bottom_bar(QWidget* parent) {
    auto* bottom = new QWidget(parent);
    auto* row = flat_layout<QHBoxLayout>(bottom, {0, 12, 0, 0});

    improve_btn = new widgets::FlatButton(
        bottom, QStringLiteral("Improve Prose"), [this] { on_improve(); },
        {.accent = true, .width = 180, .height = 40, .icon_text = QStringLiteral("\u2728")});
    row->addWidget(improve_btn, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    row->addSpacing(20);
    status_label = make_label(bottom, QString(), Theme::FONT_SM.font(), Theme::FG_DIM);
    status_label->setTextFormat(Qt::RichText);
    status_label->setWordWrap(false);
    status_label->setMinimumWidth(1);
    row->addWidget(status_label, 0, Qt::AlignVCenter);
    row->addSpacing(20);
    _set_status(STATUS_READY);
    row->addStretch(1);

    const auto plain_button = [&](const QString& glyph, const QString& text, std::function<void()> command) {
        auto* button = new widgets::FlatButton(bottom, text, std::move(command),
                                               {.width = 90, .height = 36, .icon_text = glyph});
        row->addSpacing(3);
        row->addWidget(button, 0, Qt::AlignVCenter);
        row->addSpacing(3);
        return button;
    };
    load_btn = plain_button(QStringLiteral("\U0001F4C2"), QStringLiteral("Load"), [this] { load_file(); });
    save_btn = plain_button(QStringLiteral("\U0001F4BE"), QStringLiteral("Save"), [this] { save_output(); });
    copy_btn = plain_button(QStringLiteral("\U0001F4CB"), QStringLiteral("Copy"), [this] { copy_output(); });
    return bottom;
}

void StovrinApp::_style_combobox(QComboBox* combo) {
    widgets::apply_dark_selector_look(combo);
    // A stored provider that the catalogue lacks is shown through the placeholder; it reads as a value.
    QPalette pal = combo->palette();
    pal.setColor(QPalette::PlaceholderText, Theme::color(Theme::FG));
    combo->setPalette(pal);
}

void StovrinApp::_show_settings_panel(bool shown) {
    _settings_slot->setVisible(shown);
    settings_visible = shown;
}

void StovrinApp::toggle_settings() {
    if (settings_visible) {
        save_config();
        _show_settings_panel(false);
    } else {
        _show_settings_panel(true);
    }
}

void StovrinApp::_on_provider_change(int index) {
    const QString name = provider_combo->itemText(index);
    _record->stash_provider_values(utf8(apikey_entry->get_value()), utf8(model_entry->get_value()),
                                   utf8(baseurl_entry->get_value()), utf8(name));
    provider_var = name;
    model_entry->set_value(qs(_get_model_for_provider(name)));
    apikey_entry->set_value(qs(_get_key_for_provider(name)));
    baseurl_entry->set_value(qs(_get_url_for_provider(name)));
}

void StovrinApp::_select_style(const QString& name) {
    style_var = name;
    _highlight_style(name);
    custom_frame->setVisible(name == QLatin1String(CUSTOM_STYLE));
}

void StovrinApp::_highlight_style(const QString& active) {
    for (const StyleEntry& style : STYLES) {
        styles::StyleChip* chip = style_buttons.at(QString::fromUtf8(style.name));
        chip->set_current(chip->style_name() == active);
        if (chip->style_name() == active) {
            chip->set_colors(Theme::ACCENT_DIM, Theme::FG_BRIGHT, Theme::ACCENT);
        } else {
            chip->set_colors(Theme::BG_CARD, Theme::FG, Theme::BORDER);
        }
    }
}

void StovrinApp::_on_chip_enter(const QString& name) {
    style_buttons.at(name)->set_background(Theme::BG_HOVER);
}

void StovrinApp::_on_chip_leave(const QString& name) {
    style_buttons.at(name)->set_background(name == style_var ? Theme::ACCENT_DIM : Theme::BG_CARD);
}

void StovrinApp::_update_word_count() {
    refresh_word_count(*input_text, *word_count_label);
    word_count_var = word_count_label->text();
}

QString StovrinApp::_get_system_prompt() const {
    if (style_var == QLatin1String(CUSTOM_STYLE)) {
        const QString instruction = strip(custom_prompt->toPlainText());
        return instruction.isEmpty() ? QString::fromUtf8(FALLBACK_PROMPT) : instruction;
    }
    return style_prompt(style_var).value_or(QString::fromUtf8(FALLBACK_PROMPT));
}

void StovrinApp::_set_status(const QString& text, const char* color) {
    const char* shown = color != nullptr && *color != '\0' ? color : Theme::FG_DIM;
    status_var = text;
    status_color = QString::fromLatin1(shown);
    status_label->setText(widgets::glyph_rich_text(text));
    status_label->setAccessibleDescription(text);
    QPalette pal = status_label->palette();
    pal.setColor(QPalette::WindowText, Theme::color(shown));
    status_label->setPalette(pal);
}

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
    if (providers::needs_key(utf8(provider)) && api_key.isEmpty()) {
        refuse(STATUS_NO_KEY);
        return;
    }

    improve_btn->set_disabled(true);
    _set_status(STATUS_REFINING, Theme::ACCENT);
    save_config();

    RefinementRequest inputs;
    inputs.provider = utf8(provider);
    inputs.model = utf8(model);
    inputs.api_key = utf8(api_key);
    if (!base_url.isEmpty()) {
        inputs.base_url = utf8(base_url);
    }
    inputs.system_prompt = utf8(system_prompt);
    inputs.user_text = utf8(user_text);
    inputs.limits = _env.client_limits;
    // A detached thread: a request in flight never keeps the process alive.
    std::thread(run, _hand_back, std::move(inputs)).detach();
}

void StovrinApp::_show_result(const QString& text) {
    output_text->setPlainText(text);
    improve_btn->set_disabled(false);
    _set_status(STATUS_DONE, Theme::SUCCESS);
}

void StovrinApp::_show_error(const QString& msg) {
    improve_btn->set_disabled(false);
    _set_status(STATUS_FAILED, Theme::ERROR);
    _env.show_error_box(root, QStringLiteral("Request Failed"), msg);
}

void StovrinApp::copy_output() {
    const QString text = strip(output_text->toPlainText());
    if (text.isEmpty()) {
        _set_status(STATUS_NOTHING_TO_COPY, Theme::FG_DIM);
        return;
    }
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    _set_status(STATUS_COPIED, Theme::SUCCESS);
}

void StovrinApp::save_output() {
    const QString text = strip(output_text->toPlainText());
    if (text.isEmpty()) {
        _set_status(STATUS_NOTHING_TO_SAVE, Theme::FG_DIM);
        return;
    }
    const QString path = _env.save_file_name(root, QString::fromLatin1(TEXT_FILE_FILTERS));
    if (path.isEmpty()) {
        return;
    }
    if (const QString error = write_text_file(path, text); !error.isEmpty()) {
        std::fprintf(stderr, "stovrin: could not save %s: %s\n", qPrintable(path), qPrintable(error));
        return;
    }
    _set_status(STATUS_SAVED + QFileInfo(path).fileName(), Theme::SUCCESS);
}

void StovrinApp::load_file() {
    const QString path = _env.open_file_name(root, QString::fromLatin1(TEXT_FILE_FILTERS));
    if (path.isEmpty()) {
        return;
    }
    const TextFileResult result = read_text_file(path);
    if (!result.text) {
        std::fprintf(stderr, "stovrin: could not load %s: %s\n", qPrintable(path), qPrintable(result.error));
        return;
    }
    input_text->setPlainText(*result.text);
    _update_word_count();
    _set_status(STATUS_LOADED + QFileInfo(path).fileName(), Theme::SUCCESS);
}

void StovrinApp::finish_pending_saves(std::chrono::milliseconds bound) {
    _env.key_store->wait_for_writes(bound);
}

} // namespace stovrin
