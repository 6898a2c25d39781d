#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QSplitter;
class QWidget;

namespace stovrin {

namespace widgets {
class FlatButton;
class ProseEdit;
class ReplacementHistory;
class WordCounter;
} // namespace widgets

// Where a file dialog starts: the folder it shows, and the file name it suggests (none when empty).
struct DialogStart {
    QString folder;
    QString name;
};

// The two text panes and what the user does with their text: the input's word count, loading a file into the
// input, saving and copying the output. Each action reports what it did through `status`.
class DocumentActions final : public QObject {
    Q_OBJECT

public:
    using FileDialog = std::function<QString(QWidget* parent, const QString& filters, const DialogStart& start)>;

    // The dialogs ask for a file name with `dialog_parent` as their parent.
    DocumentActions(QWidget* dialog_parent, FileDialog open_file_name, FileDialog save_file_name);

    // The side-by-side input and output cards, the word count in the input's header. Files dropped on the input
    // pane load as load_path does; with several, the first.
    QSplitter* build_panes(QWidget* parent);
    // The Load, Save and Copy buttons, added to the end of `row`, showing the Load, Save and Copy actions of the
    // window that `parent` stands in.
    void build_buttons(QWidget* parent, QHBoxLayout* row);

    // Shows the word count that the input's counter keeps; it follows every change of the input by itself, so
    // this only makes sure the label agrees.
    void update_word_count();
    // Replaces the output pane's text as one edit that Undo reverses, through output_history, which bounds what the
    // pane's undo history holds.
    void replace_output(const QString& text);
    // The refined text as Copy and Save take it: the output pane's text, or while something else stands in for the
    // pane's text (a review), what that gives.
    QString output_value() const;
    // What gives the refined text instead of the pane, until it is set again; none gives the pane's own text back.
    void set_output_stand_in(std::function<QString()> stand_in) { _output_stand_in = std::move(stand_in); }
    void copy_output();
    // Asks for a file and saves the stripped output to it. A cancelled dialog changes nothing; a failure shows a
    // status that names the file and the reason, and writes a line on standard error.
    void save_output();
    // Asks for a file and loads it as load_path does.
    void load_file();
    // Loads a file into the input pane: the whole text and its word count, or on failure a status that names the
    // file and the reason, a line on standard error, and the pane unchanged. Load after its dialog and a file
    // dropped on the input pane both come here.
    void load_path(const QString& path);

    widgets::ProseEdit* input_text = nullptr;
    widgets::ProseEdit* output_text = nullptr;
    widgets::ReplacementHistory* output_history = nullptr;
    // The output card's header, and its row, which ends with the card's own controls.
    QWidget* output_header = nullptr;
    QHBoxLayout* output_header_row = nullptr;
    QString word_count;
    QLabel* word_count_label = nullptr;
    widgets::WordCounter* word_counter = nullptr;
    QSplitter* pane = nullptr;
    widgets::FlatButton* load_btn = nullptr;
    widgets::FlatButton* save_btn = nullptr;
    widgets::FlatButton* copy_btn = nullptr;

Q_SIGNALS:
    // A status line for the window, in a theme colour.
    void status(const QString& text, const char* color);

private:
    void _show_word_count(qsizetype count);
    // Where the next Load or Save dialog starts.
    DialogStart _dialog_start(bool saving) const;

    QWidget* _dialog_parent;
    FileDialog _open_file_name;
    FileDialog _save_file_name;
    std::function<QString()> _output_stand_in;
    // The folder of the last file loaded or saved in this run, and the name that Save suggests after the last file
    // loaded; empty while there is none.
    QString _last_folder;
    QString _refined_name;
};

} // namespace stovrin
