#include "app/window_actions.h"

#include "app/style_catalogue.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <tuple>

namespace stovrin {
namespace {

struct Command {
    QString name;
    QList<QKeySequence> keys;
    // Whether the window keeps the keys while the command is disabled (see KeyHold).
    bool held = true;
    // The name while the action is checked, for a command that switches something on and off; none for the others.
    QString checked_name = {};
};

Command command_of(WindowCommand command) {
    switch (command) {
    case WindowCommand::Improve:
        // Ctrl with the keypad's Enter too: both keys insert a line break in a pane, so both should refine.
        return {.name = QStringLiteral("Improve Prose"),
                .keys = {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}};
    case WindowCommand::Stop:
        // Escape stops a refinement wherever the focus is; while none runs, the key is left to the controls.
        return {.name = QStringLiteral("Stop"), .keys = {QKeySequence(Qt::Key_Escape)}, .held = false};
    case WindowCommand::Load:
        return {.name = QStringLiteral("Load"), .keys = QKeySequence::keyBindings(QKeySequence::Open)};
    case WindowCommand::Save:
        return {.name = QStringLiteral("Save"), .keys = QKeySequence::keyBindings(QKeySequence::Save)};
    case WindowCommand::Copy:
        // Not QKeySequence::Copy: Ctrl+C copies the selection of the pane or entry with the focus.
        return {.name = QStringLiteral("Copy"), .keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}};
    case WindowCommand::Settings:
        return {.name = QStringLiteral("Settings"), .keys = {QKeySequence(Qt::CTRL | Qt::Key_Comma)}};
    // The review's keys other than its own are the window's only while a review is open; elsewhere a text control
    // keeps them. None of them is one that a text control takes for itself, but Ctrl+Z, which the refined text no
    // longer takes while the review holds it read-only.
    case WindowCommand::Review:
        return {.name = QStringLiteral("Review changes"),
                .keys = {QKeySequence(Qt::CTRL | Qt::Key_R)},
                .checked_name = QStringLiteral("Finish review")};
    case WindowCommand::FinishReview:
        // Escape stops a refinement while one runs; only then does it end the review.
        return {.name = QStringLiteral("Finish review"), .keys = {QKeySequence(Qt::Key_Escape)}, .held = false};
    case WindowCommand::NextChange:
        return {.name = QStringLiteral("Next change"), .keys = {QKeySequence(Qt::Key_F8)}, .held = false};
    case WindowCommand::PreviousChange:
        return {
            .name = QStringLiteral("Previous change"), .keys = {QKeySequence(Qt::SHIFT | Qt::Key_F8)}, .held = false};
    case WindowCommand::TakeChange:
        return {.name = QStringLiteral("Take change"), .keys = {QKeySequence(Qt::ALT | Qt::Key_T)}, .held = false};
    case WindowCommand::LeaveChange:
        return {.name = QStringLiteral("Leave change"), .keys = {QKeySequence(Qt::ALT | Qt::Key_L)}, .held = false};
    case WindowCommand::TakeAll:
        return {.name = QStringLiteral("Take all changes"),
                .keys = {QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_T)},
                .held = false};
    case WindowCommand::LeaveAll:
        return {.name = QStringLiteral("Leave all changes"),
                .keys = {QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_L)},
                .held = false};
    case WindowCommand::UndoDecision:
        return {.name = QStringLiteral("Undo decision"),
                .keys = QKeySequence::keyBindings(QKeySequence::Undo),
                .held = false};
    }
    return {};
}

// While its action is disabled, the action's keys still belong to the window and do nothing, as a pointer press
// on the disabled control does nothing. A disabled action alone would let its keys go on to the control with the
// focus, where any key takes the placeholder out of an entry that shows one.
class KeyHold final : public QObject {
public:
    KeyHold(QAction* action, QWidget* window) : QObject(action), _action(action), _hold(new QShortcut(window)) {
        _hold->setContext(Qt::WindowShortcut);
        _hold->setAutoRepeat(false);
        connect(action, &QAction::changed, this, &KeyHold::_follow);
        _follow();
    }
    // Later, not now: whoever is deleting the window's children may hold the shortcut in its list.
    ~KeyHold() override {
        if (_hold != nullptr) {
            _hold->setEnabled(false);
            _hold->deleteLater();
        }
    }
    Q_DISABLE_COPY_MOVE(KeyHold)

private:
    void _follow() {
        if (_hold != nullptr) {
            _hold->setKeys(_action->shortcuts());
            _hold->setEnabled(!_action->isEnabled());
        }
    }

    QAction* _action;
    // The window's, so that its keys are the window's; the window may delete it first.
    QPointer<QShortcut> _hold;
};

// Names the action, as its control's label, its tooltip and its accessible name.
void name_action(QAction* action, const QString& name) {
    // A menu would read "&" as the mark of a mnemonic; the control's label and the tooltip are the name itself.
    action->setText(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    action->setIconText(name);
    action->setToolTip(name);
}

QAction* make_action(QWidget* window, const Command& command) {
    auto* action = new QAction(window);
    name_action(action, command.name);
    if (!command.checked_name.isEmpty()) {
        action->setCheckable(true);
        QObject::connect(action, &QAction::toggled, action, [action, command](bool checked) {
            name_action(action, checked ? command.checked_name : command.name);
        });
    }
    action->setShortcuts(command.keys);
    // Owned by the window rather than by the control: Qt turns a widget's keys off while it is hidden, and a chip
    // clipped out of the style bar still answers its key.
    action->setShortcutContext(Qt::WindowShortcut);
    // A pointer press acts once; so does a held key, which would otherwise open one dialog after another.
    action->setAutoRepeat(false);
    window->addAction(action);
    if (command.held) {
        new KeyHold(action, window);
    }
    return action;
}

} // namespace

QAction* window_action(QWidget* window, WindowCommand command) {
    return make_action(window, command_of(command));
}

QAction* style_action(QWidget* window, std::size_t index) {
    static_assert(std::tuple_size_v<decltype(STYLES)> <= 9, "one digit key per style");
    return make_action(window, {.name = QString::fromUtf8(STYLES.at(index).name),
                                .keys = {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + int(index)))}});
}

} // namespace stovrin
