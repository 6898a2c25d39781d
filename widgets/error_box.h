#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace stovrin::widgets {

// How much of a message an error box shows in its own text. A message within both limits shows whole; a longer
// one shows its beginning, and the whole message waits behind the box's details button.
inline constexpr qsizetype ERROR_BOX_SHOWN_CHARS = 1000;
inline constexpr qsizetype ERROR_BOX_SHOWN_LINES = 20;
// Lines of the details view are broken after this many characters: the text view lays out a line as one piece,
// which for a line of megabytes would take it tens of seconds.
inline constexpr qsizetype ERROR_BOX_DETAIL_LINE_CHARS = 1000;

// The box's own text for `message`: the message itself when it is short, else its beginning, ended at a
// character boundary before either limit, followed by "…".
QString error_box_text(const QString& message);

// `message` as the details view shows it: every line longer than ERROR_BOX_DETAIL_LINE_CHARS broken into pieces
// of at most that many characters, never inside a character.
QString error_box_details(const QString& message);

// A modal error box with the critical icon and one OK button, as plain text. For a long message the details
// view is filled only when the user first opens it, so that the box opens at once for any message.
std::unique_ptr<QMessageBox> make_error_box(QWidget* parent, const QString& title, const QString& message);

// Shows the box made by make_error_box and returns once the user has dismissed it.
void show_error_box(QWidget* parent, const QString& title, const QString& message);

} // namespace stovrin::widgets
