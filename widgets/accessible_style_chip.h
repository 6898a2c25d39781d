#pragma once

#include <QAccessibleWidget>

namespace stovrin::styles {

class StyleChip;

// What assistive technology sees of a style chip: a push button named by its style, checked while its style is
// the current one, with one press action that does what a pointer press does.
class AccessibleStyleChip final : public QAccessibleWidget {
public:
    explicit AccessibleStyleChip(StyleChip* chip);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& action_name) override;
    QStringList keyBindingsForAction(const QString& action_name) const override;

private:
    StyleChip* chip() const;
};

// Makes the style chips known to the platform's accessibility interface. Call it once the application object
// exists; calling it again changes nothing.
void install_accessibility();

} // namespace stovrin::styles
