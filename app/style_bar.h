#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <string>

class QWidget;

namespace stovrin {

namespace widgets {
class ClipRow;
class ProseEdit;
class StyleChip;
} // namespace widgets

// The style bar: one chip per style of the catalogue, the current style and its highlight, the hover colours,
// and the custom prompt frame that stands below the bar while "Custom" is the current style.
class StyleBar final : public QObject {
    Q_OBJECT

public:
    StyleBar() = default;

    // The bar with its chips, each showing its style's action in the window that `parent` stands in; `saved_style`
    // (the default style when nothing) becomes the current style.
    QWidget* build_bar(QWidget* parent, const std::optional<std::string>& saved_style);
    // The custom prompt frame, hidden, holding `saved_prompt` when there is one.
    QWidget* build_custom_frame(QWidget* parent, const std::optional<std::string>& saved_prompt);

    // Makes `name` the current style: its chip highlighted and moved into view, the custom frame shown for
    // "Custom" only.
    void select(const QString& name);
    // Highlights the chip of `active` and no other.
    void highlight(const QString& active);
    // Shows the custom frame exactly when the current style is "Custom".
    void sync_custom_frame();
    // The system prompt of the current style: the custom instruction (stripped, the fallback prompt when empty)
    // for "Custom", the catalogue's prompt otherwise, the fallback prompt for a style the catalogue lacks.
    QString system_prompt() const;

    QWidget* bar = nullptr;
    QString current;
    std::map<QString, widgets::StyleChip*> chips;
    QWidget* custom_frame = nullptr;
    widgets::ProseEdit* custom_prompt = nullptr;

Q_SIGNALS:
    // A chip was pressed, or its key pressed, and its style is now the current one.
    void style_selected(const QString& name);

private:
    void on_chip_enter(const QString& name);
    void on_chip_leave(const QString& name);
    // Moves the row so that the chip of `name`, if there is one, shows whole.
    void _show_chip(const QString& name);

    widgets::ClipRow* _chip_row = nullptr;
};

} // namespace stovrin
