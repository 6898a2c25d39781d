#include "app/document_actions.h"

#include "app/layout_kit.h"
#include "app/window_actions.h"
#include "base/strip.h"
#include "base/text_files.h"
#include "base/word_count.h"
#include "widgets/card.h"
#include "widgets/flat_button.h"
#include "widgets/proportional_splitter.h"
#include "widgets/prose_edit.h"
#include "widgets/replacement_history.h"
#include "widgets/theme.h"
#include "widgets/word_counter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

namespace stovrin {
namespace {

const QString STATUS_COPIED = QStringLiteral("\U0001F4CB  Copied to clipboard");
const QString STATUS_NOTHING_TO_COPY = QStringLiteral("Nothing to copy yet");
const QString STATUS_NOTHING_TO_SAVE = QStringLiteral("Nothing to save yet");
const QString STATUS_SAVED = QStringLiteral("\U0001F4BE  Saved to ");
const QString STATUS_LOADED = QStringLiteral("\U0001F4C2  Loaded ");
// %1 takes the file's name and %2 the reason.
const QString STATUS_CANNOT_SAVE = QStringLiteral("\u274C  Cannot save %1 \u2014 %2");
const QString STATUS_CANNOT_LOAD = QStringLiteral("\u274C  Cannot load %1 \u2014 %2");

// The name that Save suggests for the refined text of `loaded`: "chapter-3.txt" gives "chapter-3-refined.txt"; a name
// without a suffix takes ".txt", the dialog's own.
QString refined_file_name(const QFileInfo& loaded) {
    // Only the last suffix is split off: "notes.v2.md" gives "notes.v2-refined.md", and "draft"
    // gives "draft-refined.txt".
    const QString suffix = loaded.suffix().isEmpty() ? QStringLiteral("txt") : loaded.suffix();
    return loaded.completeBaseName() + QStringLiteral("-refined.") + suffix;
}

// Calls a function for every key release on the watched widget.
class KeyReleaseHook final : public QObject {
public:
    // The hook is a child of the widget it watches and is deleted with it, so the code that makes
    // one keeps no pointer.
    KeyReleaseHook(QObject* watched, std::function<void()> on_release)
        : QObject(watched), _on_release(std::move(on_release)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            _on_release();
        }
        // The base class returns false, so the key release goes on to the widget as if nobody had
        // watched it.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _on_release;
};

} // namespace

// No widget is made here; the public pointers stay null until build_panes and build_buttons fill
// them.
DocumentActions::DocumentActions(QWidget* dialog_parent, FileDialog open_file_name, FileDialog save_file_name)
    : _dialog_parent(dialog_parent), _open_file_name(std::move(open_file_name)),
      _save_file_name(std::move(save_file_name)) {}

QSplitter* DocumentActions::build_panes(QWidget* parent) {
    auto* split = new widgets::ProportionalSplitter(parent);

    // `text_area` is a reference to the pointer, so each call fills the member passed to it. The
    // header's row is returned for the caller to add controls to.
    const auto make_card = [&](const QString& heading, widgets::ProseEdit*& text_area, const char* text_color,
                               bool undo) {
        auto* card = new widgets::Card(split);
        auto* column = flat_layout<QVBoxLayout>(card, {0, 0, 0, 0});
        auto* header = new QWidget(card);
        auto* header_row = flat_layout<QHBoxLayout>(header, {14, 10, 14, 0});
        header_row->addWidget(make_label(header, heading, bold_font(9), widgets::Theme::FG_DIM));
        // The stretch keeps the heading at the left and pushes what is added later, such as the
        // word count, to the right edge.
        header_row->addStretch(1);
        column->addWidget(header);
        text_area = new widgets::ProseEdit(card, {.font = &widgets::Theme::FONT_PROSE,
                                                  .text = text_color,
                                                  .background = widgets::Theme::BG_CARD,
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

    QHBoxLayout* in_header = make_card(QStringLiteral("YOUR TEXT"), input_text, widgets::Theme::FG, true);
    word_count = base::format_word_count(0);
    word_count_label =
        make_label(input_text->parentWidget(), word_count, widgets::Theme::FONT_SM.font(), widgets::Theme::FG_DIM);
    // The label was made as a child of the card; adding it to the row moves it into the header.
    in_header->addWidget(word_count_label);
    // The counter follows every change of the input's document: typing, a paste from the menu or the middle
    // button, a drop, undo and redo, a load. The key-release hook costs only a comparison now.
    word_counter = new widgets::WordCounter(input_text->document());
    connect(word_counter, &widgets::WordCounter::count_changed, this, &DocumentActions::_show_word_count);
    // The label takes the counter's present value at once and does not wait for the first change
    // to be signalled.
    _show_word_count(word_counter->count());
    new KeyReleaseHook(input_text, [this] { update_word_count(); });
    input_text->set_accepts_file_drops(true);
    // Further paths are ignored. constFirst needs a list that is not empty, so the signal must
    // carry at least one path.
    QObject::connect(input_text, &widgets::ProseEdit::files_dropped, this,
                     [this](const QStringList& paths) { load_path(paths.constFirst()); });
    // Undo in the refined text brings back what a result replaced, the writer's own edits of it included.
    output_header_row = make_card(QStringLiteral("REFINED TEXT"), output_text, widgets::Theme::FG_BRIGHT, true);
    // The row is the header's own layout, so its parent widget is the header.
    output_header = output_header_row->parentWidget();
    // Past its budget, the history keeps the last few results, so that a long session of large results cannot
    // fill the memory with the texts they replaced.
    output_history = new widgets::ReplacementHistory(output_text);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    pane = split;
    return split;
}

void DocumentActions::build_buttons(QWidget* parent, QHBoxLayout* row) {
    const auto plain_button = [&](const QString& glyph, WindowCommand command, void (DocumentActions::*handler)()) {
        // `parent` has to stand in its window by now: for a widget without a parent, window()
        // gives the widget itself, and the actions would be made there.
        QAction* action = window_action(parent->window(), command);
        connect(action, &QAction::triggered, this, handler);
        auto* button = new widgets::FlatButton(parent, action, {.width = 90, .height = 36, .icon_text = glyph});
        // With 3 pixels on both sides, two neighbouring buttons get 3 + 3 = 6 between them,
        // besides any spacing of the row itself.
        row->addSpacing(3);
        row->addWidget(button, 0, Qt::AlignVCenter);
        row->addSpacing(3);
        return button;
    };
    load_btn = plain_button(QStringLiteral("\U0001F4C2"), WindowCommand::Load, &DocumentActions::load_file);
    save_btn = plain_button(QStringLiteral("\U0001F4BE"), WindowCommand::Save, &DocumentActions::save_output);
    copy_btn = plain_button(QStringLiteral("\U0001F4CB"), WindowCommand::Copy, &DocumentActions::copy_output);
}

void DocumentActions::update_word_count() {
    _show_word_count(word_counter->count());
}

void DocumentActions::_show_word_count(qsizetype count) {
    const QString text = base::format_word_count(count);
    // Most keystrokes leave the count as it was; the label is touched only when its text changes.
    if (text != word_count_label->text()) {
        word_count_label->setText(text);
    }
    word_count = text;
}

void DocumentActions::replace_output(const QString& text) {
    output_history->replace(text);
}

QString DocumentActions::output_value() const {
    return _output_stand_in ? _output_stand_in() : output_text->text();
}

void DocumentActions::copy_output() {
    // Stripping comes before the test, so an output of nothing but blanks counts as empty and
    // leaves the clipboard as it was. The pane's own text is not changed.
    const QString text = base::strip(output_value());
    if (text.isEmpty()) {
        Q_EMIT status(STATUS_NOTHING_TO_COPY, widgets::Theme::FG_DIM);
        return;
    }
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    Q_EMIT status(STATUS_COPIED, widgets::Theme::SUCCESS);
}

void DocumentActions::save_output() {
    // The text is taken before the dialog opens: what is written is the output as it stood when
    // Save was asked for.
    const QString text = base::strip(output_value());
    if (text.isEmpty()) {
        Q_EMIT status(STATUS_NOTHING_TO_SAVE, widgets::Theme::FG_DIM);
        return;
    }
    const QString path =
        _save_file_name(_dialog_parent, QString::fromLatin1(base::TEXT_FILE_FILTERS), _dialog_start(true));
    if (path.isEmpty()) {
        return;
    }
    // Every save that was asked for ends with a status of its own: a failure must not leave an earlier "Saved"
    // standing.
    if (const base::TextFileWriteResult result = base::write_text_file(path, text); !result.error.isEmpty()) {
        // Standard error gets the whole path and the detailed error; the status line has only the
        // file's name and the short reason.
        std::fprintf(stderr, "stovrin: could not save %s: %s\n", qPrintable(path), qPrintable(result.error));
        // Both values go into one arg() call, which replaces the markers in a single pass. With
        // two chained calls, a file named "a%2.txt" would have the reason put into its name.
        Q_EMIT status(STATUS_CANNOT_SAVE.arg(QFileInfo(path).fileName(), result.reason), widgets::Theme::ERROR);
        return;
    }
    // Set only after the file was written, so a failed save leaves the next dialog where it would
    // have started. The suggested name is not changed: it follows the last file loaded, not the
    // last one saved.
    _last_folder = QFileInfo(path).absolutePath();
    Q_EMIT status(STATUS_SAVED + QFileInfo(path).fileName(), widgets::Theme::SUCCESS);
}

// Before the first load the suggested name is empty, and the default Save dialog then selects no
// file. Load is given no name at all.
DialogStart DocumentActions::_dialog_start(bool saving) const {
    // The folder the program was started from is seldom the writer's.
    return {.folder = _last_folder.isEmpty() ? QDir::homePath() : _last_folder,
            .name = saving ? _refined_name : QString()};
}

void DocumentActions::load_file() {
    const QString path =
        _open_file_name(_dialog_parent, QString::fromLatin1(base::TEXT_FILE_FILTERS), _dialog_start(false));
    if (path.isEmpty()) {
        return;
    }
    load_path(path);
}

void DocumentActions::load_path(const QString& path) {
    const base::TextFileResult result = base::read_text_file(path);
    // A missing text means failure, and returning here keeps the pane, the folder and the
    // suggested name as they were. A text that is present but empty is no failure and clears the
    // pane.
    if (!result.text) {
        std::fprintf(stderr, "stovrin: could not load %s: %s\n", qPrintable(path), qPrintable(result.error));
        Q_EMIT status(STATUS_CANNOT_LOAD.arg(QFileInfo(path).fileName(), result.reason), widgets::Theme::ERROR);
        return;
    }
    // This changes the input's document, so the word counter follows by itself; the call after it
    // makes sure that the label agrees before the status goes out.
    input_text->set_text(*result.text);
    update_word_count();
    const QFileInfo loaded(path);
    // After loading "/texts/draft.md" the next dialog starts in "/texts", and Save suggests
    // "draft-refined.md".
    _last_folder = loaded.absolutePath();
    _refined_name = refined_file_name(loaded);
    Q_EMIT status(STATUS_LOADED + QFileInfo(path).fileName(), widgets::Theme::SUCCESS);
}

} // namespace stovrin
