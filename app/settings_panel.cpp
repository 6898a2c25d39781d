#include "app/settings_panel.h"

#include "app/layout_kit.h"
#include "app/model_completer.h"
#include "app/qt_strings.h"
#include "app/window_actions.h"
#include "app/yielding_scroll.h"
#include "base/strip.h"
#include "providers/provider_catalogue.h"
#include "settings/settings_record.h"
#include "widgets/card.h"
#include "widgets/dark_selector.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace stovrin {
namespace {

const QString DISCLAIMER = QStringLiteral(
    "\u26A0  API keys are stored locally on your machine. Tallowmere is not responsible for any charges incurred "
    "through your API token usage. You are solely responsible for managing your own API keys and monitoring usage "
    "with your provider.");

// The least height of the panel on a short screen: the provider row's labels and selector.
constexpr int PANEL_FLOOR = 48;

} // namespace

SettingsPanel::SettingsPanel(settings::SettingsRecord& record) : _record(record) {}

widgets::FlatButton* SettingsPanel::build_toggle(QWidget* parent) {
    QAction* action = window_action(parent->window(), WindowCommand::Settings);
    connect(action, &QAction::triggered, this, &SettingsPanel::toggle);
    toggle_button =
        new widgets::FlatButton(parent, action, {.width = 120, .height = 32, .icon_text = QStringLiteral("\u2699")});
    return toggle_button;
}

QWidget* SettingsPanel::build(QWidget* parent) {
    slot = new QWidget(parent);
    auto* slot_layout = new QVBoxLayout(slot);
    slot_layout->setContentsMargins(0, 0, 0, 12);
    auto* card = new widgets::Card(slot, QMargins(16, 12, 16, 12));
    panel = card;
    // On a screen too short for the window as designed the panes give up their height first, then the panel,
    // whose rows scroll: the button bar below stays in the window.
    slot_layout->addWidget(new YieldingScroll(card, parent, PANEL_FLOOR));
    auto* rows = flat_layout<QVBoxLayout>(card, {0, 0, 0, 0});
    const QFont label_font = widgets::Theme::FONT_SM.font();

    // Provider row: two lines by three columns, the third taking the spare width.
    auto* prov_row = new QWidget(card);
    auto* grid = new QGridLayout(prov_row);
    grid->setContentsMargins(0, 0, 0, 8 + 2);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    QLabel* provider_label = make_label(prov_row, QStringLiteral("Provider"), label_font, widgets::Theme::FG_DIM);
    grid->addWidget(provider_label, 0, 0, Qt::AlignLeft);
    QLabel* model_label = make_label(prov_row, QStringLiteral("Model"), label_font, widgets::Theme::FG_DIM);
    grid->addWidget(model_label, 0, 1, Qt::AlignLeft);
    provider = qs(_record.provider());
    provider_combo = new QComboBox(prov_row);
    // On Linux Qt names a combo box by its current text whatever its accessible name; the label it stands
    // under names it through the labelled-by relation that a buddy makes.
    provider_label->setBuddy(provider_combo);
    provider_combo->setFocusPolicy(Qt::StrongFocus);
    provider_combo->setMinimumContentsLength(20);
    provider_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The look comes before the items: it marks the selector for its accessible interface, which Qt makes at
    // the first change that it reports.
    style_combobox(provider_combo);
    for (const std::string& name : providers::provider_names()) {
        provider_combo->addItem(qs(name));
    }
    grid->addWidget(provider_combo, 1, 0, Qt::AlignLeft);
    QObject::connect(provider_combo, &QComboBox::activated, this, [this](int index) { on_provider_change(index); });
    const int provider_index = provider_combo->findText(provider, Qt::MatchExactly | Qt::MatchCaseSensitive);
    provider_combo->setPlaceholderText(provider);
    provider_combo->setCurrentIndex(provider_index);
    model_entry = new widgets::FlatEntry(prov_row, QStringLiteral("model id"), std::nullopt, 32);
    model_entry->setAccessibleName(QStringLiteral("Model"));
    model_label->setBuddy(model_entry);
    grid->addWidget(model_entry, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    model_entry->set_value(qs(_record._get_model_for_provider(utf8(provider))));
    rows->addWidget(prov_row);

    const auto entry_row = [&](const QString& label_text, widgets::FlatEntry* entry) {
        auto* row = new QWidget(card);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 8 + 2);
        column->setSpacing(2);
        QLabel* label = make_label(row, label_text, label_font, widgets::Theme::FG_DIM, true);
        column->addWidget(label, 0, Qt::AlignLeft);
        entry->setParent(row);
        label->setBuddy(entry);
        column->addWidget(entry);
        rows->addWidget(row);
    };
    apikey_entry = new widgets::FlatEntry(card, QStringLiteral("sk-... or your key here"), QChar(0x2022), 60);
    apikey_entry->setAccessibleName(QStringLiteral("API Key"));
    entry_row(QStringLiteral("API Key"), apikey_entry);
    baseurl_entry = new widgets::FlatEntry(card, QStringLiteral("Leave blank to use default"), std::nullopt, 60);
    baseurl_entry->setAccessibleName(QStringLiteral("Base URL"));
    entry_row(QStringLiteral("Base URL  (optional \u2014 for custom endpoints)"), baseurl_entry);
    if (const std::string url = _record._get_url_for_provider(utf8(provider)); !url.empty()) {
        baseurl_entry->set_value(qs(url));
    }

    auto* disclaimer_frame = new QWidget(card);
    auto* disclaimer_row = new QHBoxLayout(disclaimer_frame);
    disclaimer_row->setContentsMargins(0, 6, 0, 0);
    auto* disclaimer =
        make_label(disclaimer_frame, DISCLAIMER, widgets::Theme::FONT_XS.font(), widgets::Theme::FG_DIM, true);
    disclaimer->setWordWrap(true);
    disclaimer->setFixedWidth(700);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    disclaimer->setAccessibleName(DISCLAIMER);
    // Its width is fixed, and so is its height: laid out once here rather than at every pass of the window's
    // layout, which asks a word-wrapping label for its height at each width it tries.
    QSizePolicy policy = disclaimer->sizePolicy();
    policy.setHeightForWidth(false);
    disclaimer->setSizePolicy(policy);
    disclaimer->setFixedHeight(disclaimer->heightForWidth(disclaimer->width()));
    disclaimer_row->addWidget(disclaimer, 0, Qt::AlignLeft);
    disclaimer_row->addStretch(1);
    rows->addWidget(disclaimer_frame);
    store_notice = make_label(card, QString(), widgets::Theme::FONT_XS.font(), widgets::Theme::WARNING, true);
    store_notice->setContentsMargins(0, 6, 0, 0);
    store_notice->hide();
    rows->addWidget(store_notice);

    model_completer = new ModelCompleter(
        model_entry,
        [this] {
            const std::string base_url = utf8(base::strip(baseurl_entry->get_value()));
            return providers::ModelSource{.provider = utf8(provider),
                                          .api_key = utf8(base::strip(apikey_entry->get_value())),
                                          .base_url = base_url.empty() ? std::nullopt : std::optional(base_url)};
        },
        this);
    return slot;
}

void SettingsPanel::fill_keys() {
    visible = !_record.has_keys();
    if (const std::string key = _record._get_key_for_provider(utf8(provider)); !key.empty()) {
        apikey_entry->set_value(qs(key));
    }
    show_store_notice();
}

void SettingsPanel::show_store_notice() {
    const QString notice = _record.store_notice();
    if (notice != store_notice->text()) {
        store_notice->setText(notice);
        store_notice->setAccessibleName(notice);
    }
    store_notice->setVisible(!notice.isEmpty());
}

void SettingsPanel::style_combobox(QComboBox* combo) {
    widgets::apply_dark_selector_look(combo);
    // A stored provider that the catalogue lacks is shown through the placeholder; it reads as a value.
    QPalette pal = combo->palette();
    pal.setColor(QPalette::PlaceholderText, widgets::Theme::color(widgets::Theme::FG));
    combo->setPalette(pal);
}

void SettingsPanel::show_panel(bool shown) {
    // A slot never shown or hidden shows with its window. Showing it before the window would lay the panel out
    // once for nothing, at a size that the window does not have yet.
    if (!shown || slot->isHidden() || slot->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        slot->setVisible(shown);
    }
    visible = shown;
}

void SettingsPanel::toggle() {
    if (visible) {
        Q_EMIT about_to_hide();
        show_panel(false);
    } else {
        show_panel(true);
    }
}

void SettingsPanel::on_provider_change(int index) {
    const QString name = provider_combo->itemText(index);
    _record.stash_provider_values(utf8(apikey_entry->get_value()), utf8(model_entry->get_value()),
                                  utf8(baseurl_entry->get_value()), utf8(name));
    provider = name;
    model_entry->set_value(qs(_record._get_model_for_provider(utf8(name))));
    apikey_entry->set_value(qs(_record._get_key_for_provider(utf8(name))));
    baseurl_entry->set_value(qs(_record._get_url_for_provider(utf8(name))));
}

} // namespace stovrin
