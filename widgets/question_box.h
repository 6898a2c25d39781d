#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QPushButton;
class QWidget;

namespace stovrin::widgets {

// A modal question with the question icon, as plain text, and two buttons: `yes` (the one that goes on) and
// Cancel, which is the default and the one Escape presses, so that only a deliberate choice goes on.
std::unique_ptr<QMessageBox> make_question_box(QWidget* parent, const QString& title, const QString& text,
                                               const QString& yes);

// The box's button that goes on.
QPushButton* question_box_yes(QMessageBox& box);

// Shows the box made by make_question_box and returns whether the user chose `yes`.
bool ask_question(QWidget* parent, const QString& title, const QString& text, const QString& yes);

} // namespace stovrin::widgets
