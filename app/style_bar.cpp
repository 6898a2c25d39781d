/*
 * Builds the row of style chips and the custom prompt box, and turns the chosen style into the
 * system prompt. The catalogue's order sets the order of the chips, and the style's name ties a
 * chip, its action and its prompt together. Choosing a style runs through its action into
 * select(), which updates the current name, the colours and the box; listeners hear of it
 * afterwards. Both build methods must have run before select(), because it uses the chips and the
 * box without checking for them.
 */
#include "app/style_bar.h"

#include "app/layout_kit.h"
#include "app/style_catalogue.h"
#include "app/window_actions.h"
#include "base/strip.h"
#include "widgets/clip_row.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace stovrin {

QWidget* StyleBar::build_bar(QWidget* parent, const std::optional<std::string>& saved_style) {
    bar = new QWidget(parent);
    auto* row = flat_layout<QHBoxLayout>(bar, {0, 0, 0, 10});
    row->addWidget(make_label(bar, QStringLiteral("Style"), bold_font(10), widgets::Theme::ACCENT), 0,
                   Qt::AlignVCenter);
    row->addSpacing(10);

    // A saved name the catalogue lacks is kept as it is: no chip is then highlighted or scrolled
    // to, and system_prompt() answers with the fallback.
    current = saved_style ? QString::fromStdString(*saved_style) : QString::fromUtf8(DEFAULT_STYLE);
    chips.clear();

    auto* clip = new widgets::ClipRow(bar);
    _chip_row = clip;
    auto* chip_row = flat_layout<QHBoxLayout>(clip->content(), {0, 0, 0, 0});
    for (std::size_t i = 0; i < STYLES.size(); ++i) {
        const QString name = QString::fromUtf8(STYLES[i].name);
        auto* chip = new widgets::StyleChip(name, clip->content());
        chip_row->addWidget(chip);
        chip_row->addSpacing(6);
        QAction* action = style_action(parent->window(), i);
        // The signal follows select(), so a listener already reads the new style from current.
        // Calling select() directly emits nothing.
        QObject::connect(action, &QAction::triggered, this, [this, name] {
            select(name);
            Q_EMIT style_selected(name);
        });
        chip->set_action(action);
        QObject::connect(chip, &widgets::StyleChip::entered, this, [this, name] { on_chip_enter(name); });
        QObject::connect(chip, &widgets::StyleChip::left, this, [this, name] { on_chip_leave(name); });
        chips.emplace(name, chip);
    }
    clip->updateGeometry();
    row->addWidget(clip, 1);
    highlight(current);
    // A narrow window opens with the saved style's chip in view.
    _show_chip(current);
    return bar;
}

QWidget* StyleBar::build_custom_frame(QWidget* parent, const std::optional<std::string>& saved_prompt) {
    custom_frame = new QWidget(parent);
    auto* column = new QVBoxLayout(custom_frame);
    column->setContentsMargins(0, 0, 0, 10);
    custom_prompt = new widgets::ProseEdit(custom_frame, {.font = &widgets::Theme::FONT,
                                                          .text = widgets::Theme::FG,
                                                          .background = widgets::Theme::BG_INPUT,
                                                          .lines = 3,
                                                          .pad_x = 10,
                                                          .pad_y = 8,
                                                          .ring = true,
                                                          .scrollbar = false});
    custom_prompt->setUndoRedoEnabled(false);
    custom_prompt->setTabChangesFocus(false);
    custom_prompt->setAccessibleName(QStringLiteral("Custom instruction"));
    column->addWidget(custom_prompt);
    // Without a saved prompt the box stays empty, which system_prompt() answers with the fallback
    // prompt.
    if (saved_prompt && !saved_prompt->empty()) {
        custom_prompt->set_text(QString::fromStdString(*saved_prompt));
    }
    custom_frame->hide();
    return custom_frame;
}

void StyleBar::select(const QString& name) {
    current = name;
    highlight(name);
    // A style chosen by its key may have its chip out of view, where the highlight would not show.
    _show_chip(name);
    custom_frame->setVisible(name == QLatin1String(CUSTOM_STYLE));
}

// Recolours the whole row, so the former chip loses its highlight without being remembered. It
// looks up a chip for each catalogue style with at(), which throws if build_bar() has not filled
// the map.
void StyleBar::highlight(const QString& active) {
    for (const StyleEntry& style : STYLES) {
        widgets::StyleChip* chip = chips.at(QString::fromUtf8(style.name));
        chip->set_current(chip->style_name() == active);
        if (chip->style_name() == active) {
            chip->set_colors(widgets::Theme::ACCENT_DIM, widgets::Theme::FG_BRIGHT, widgets::Theme::ACCENT);
        } else {
            chip->set_colors(widgets::Theme::BG_CARD, widgets::Theme::FG, widgets::Theme::BORDER);
        }
    }
}

// Needed after building: build_bar() sets the current style without touching the frame, and
// build_custom_frame() leaves it hidden, so a saved "Custom" shows its box only after this call.
void StyleBar::sync_custom_frame() {
    custom_frame->setVisible(current == QLatin1String(CUSTOM_STYLE));
}

QString StyleBar::system_prompt() const {
    if (current == QLatin1String(CUSTOM_STYLE)) {
        // Read from the box at each call, so edits count without being stored first; a box holding
        // only spaces gives the fallback.
        const QString instruction = base::strip(custom_prompt->text());
        return instruction.isEmpty() ? QString::fromUtf8(FALLBACK_PROMPT) : instruction;
    }
    return style_prompt(current).value_or(QString::fromUtf8(FALLBACK_PROMPT));
}

void StyleBar::on_chip_enter(const QString& name) {
    chips.at(name)->set_background(widgets::Theme::BG_HOVER);
}

void StyleBar::_show_chip(const QString& name) {
    if (const auto chip = chips.find(name); chip != chips.end()) {
        _chip_row->ensure_visible(chip->second);
    }
}

// Puts back the background that highlight() gives the chip, judged by the style current now, so a
// chip chosen while the pointer was over it keeps its highlight.
void StyleBar::on_chip_leave(const QString& name) {
    chips.at(name)->set_background(name == current ? widgets::Theme::ACCENT_DIM : widgets::Theme::BG_CARD);
}

} // namespace stovrin
