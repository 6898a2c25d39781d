#pragma once

#include <QAccessibleWidget>

namespace stovrin::widgets {

class FlatButton;

// What assistive technology sees of a flat button: a push button named by its text, disabled while the button
// ignores presses, with one press action that does what a pointer press does.
class AccessibleFlatButton final : public QAccessibleWidget {
public:
    explicit AccessibleFlatButton(FlatButton* button);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& action_name) override;
    QStringList keyBindingsForAction(const QString& action_name) const override;

private:
    FlatButton* button() const;
};

// Makes the flat buttons known to the platform's accessibility interface. Call it once the application object
// exists; calling it again changes nothing.
void install_accessibility();

} // namespace stovrin::widgets
