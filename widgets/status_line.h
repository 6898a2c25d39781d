#pragma once

#include <QLabel>
#include <QString>

namespace stovrin::widgets {

// The window's one-line status: a label that shows a status text, its pictographs drawn in colour, and has each
// new text heard by assistive technology as it comes, without the keyboard focus moving to it.
class StatusLine final : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent);

    // Shows `text`; while the line is on screen, announces it.
    void show_status(const QString& text);
    // The text last shown, as given (the label's own text is its rich-text form).
    QString status() const { return _status; }

private:
    QString _status;
};

} // namespace stovrin::widgets
