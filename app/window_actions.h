#pragma once

#include <cstddef>

class QAction;
class QWidget;

namespace stovrin {

// The window's commands but for the styles; each has a control of its own, except Stop, which the Improve button
// offers as its second action, and the commands of a review but Review itself, which have keys alone.
enum class WindowCommand {
    Improve,
    Stop,
    Load,
    Save,
    Copy,
    Settings,
    // Opens the review of the last result and, checked, ends it.
    Review,
    // Ends the review; Escape, while no refinement runs.
    FinishReview,
    NextChange,
    PreviousChange,
    TakeChange,
    LeaveChange,
    TakeAll,
    LeaveAll,
    UndoDecision,
};

// The window's commands as actions, all named and keyed here: the name labels the control that shows the action,
// is its tooltip and is what assistive technology reads; the first key is named beside it, the others are quiet
// alternatives. A command with a second name (Review) is checkable and goes by that name while checked. The keys work
// wherever the focus is in `window` and whatever the text controls there make of them, not while a modal dialog is up,
// and a key held down acts once. The action belongs to `window`; the caller connects what it does.
QAction* window_action(QWidget* window, WindowCommand command);

// The action that makes the style at `index` of the catalogue the current one: named by the style, keyed by Alt
// with the style's place in the catalogue, from Alt+1.
QAction* style_action(QWidget* window, std::size_t index);

} // namespace stovrin
