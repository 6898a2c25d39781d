/*
 * Builds a box with a yes button and Cancel, runs it and turns the button clicked into a bool; the
 * yes button is found again by its role, so callers need only the box.
 */
#include "widgets/question_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace stovrin::widgets {

std::unique_ptr<QMessageBox> make_question_box(QWidget* parent, const QString& title, const QString& text,
                                               const QString& yes) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->addButton(yes, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

QPushButton* question_box_yes(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::AcceptRole) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

bool ask_question(QWidget* parent, const QString& title, const QString& text, const QString& yes) {
    const std::unique_ptr<QMessageBox> box = make_question_box(parent, title, text, yes);
    box->exec();
    // The null test is needed because question_box_yes can return null too: two nulls would
    // compare equal, and a box closed without a button would count as yes.
    return box->clickedButton() != nullptr && box->clickedButton() == question_box_yes(*box);
}

} // namespace stovrin::widgets
