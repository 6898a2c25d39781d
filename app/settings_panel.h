#pragma once

#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QWidget;

namespace stovrin {

class ModelCompleter;
namespace settings {
class SettingsRecord;
}
namespace widgets {
class FlatButton;
class FlatEntry;
} // namespace widgets

// The settings panel: the provider selector, the model, API key and base URL entries and the disclaimer, in a
// slot of its own that shows or hides the whole panel, and the header button that does so. Switching provider
// stashes the outgoing provider's entries in the settings record and fills them in for the new one.
class SettingsPanel final : public QObject {
    Q_OBJECT

public:
    explicit SettingsPanel(settings::SettingsRecord& record);

    // The header's Settings button, showing the Settings action of the window that `parent` stands in.
    widgets::FlatButton* build_toggle(QWidget* parent);
    // The slot that holds the panel, to stand in the window's regions, filled from the record but for the keys.
    QWidget* build(QWidget* parent);
    // Takes in the record's keys once it holds them: the key entry's value, and whether the panel starts shown
    // (shown while no key is kept).
    void fill_keys();
    // Shows the record's store notice under the disclaimer while it has one (a key kept only for this run, and why),
    // and nothing otherwise.
    void show_store_notice();

    // The selector look of the provider combo box.
    static void style_combobox(QComboBox* combo);

    void show_panel(bool shown);
    // Hides the panel (announcing it first through about_to_hide) when shown, shows it when hidden.
    void toggle();
    void on_provider_change(int index);

    bool visible = true;
    widgets::FlatButton* toggle_button = nullptr;
    QWidget* slot = nullptr;
    QWidget* panel = nullptr;
    QString provider;
    QComboBox* provider_combo = nullptr;
    widgets::FlatEntry* model_entry = nullptr;
    widgets::FlatEntry* apikey_entry = nullptr;
    widgets::FlatEntry* baseurl_entry = nullptr;
    // The line that says a key is kept only until the program closes; hidden while the store keeps keys.
    QLabel* store_notice = nullptr;
    // The model entry's list of the service's models.
    ModelCompleter* model_completer = nullptr;

Q_SIGNALS:
    // Emitted when the user hides the panel, before it goes: the window saves its settings then.
    void about_to_hide();

private:
    settings::SettingsRecord& _record;
};

} // namespace stovrin
