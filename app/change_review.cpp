/*
 * Takes a review from the last result to the text that ends up in the pane. take_result keeps the
 * result, _open holds the pane and starts the comparison on a worker, _compared makes the review
 * and hands it to the view, and _shown lets the review's text stand in for the pane's. finish ends
 * any of these stages. build has to come before a result is taken or a review is toggled, because
 * it makes the view and the actions. The steps end in _show_state, which works out the controls
 * anew from the current state.
 */
#include "app/change_review.h"

#include "app/document_actions.h"
#include "app/layout_kit.h"
#include "app/review_document.h"
#include "app/review_view.h"
#include "review/review.h"
#include "review/review_status.h"
#include "widgets/flat_button.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTextDocument>

#include <array>
#include <utility>

namespace stovrin {

ChangeReview::ChangeReview(DocumentActions& text, std::function<void(bool handed_over)> on_posted)
    : _text(text), _runner(std::move(on_posted)) {}

// The comparison's callback holds `this`, so its outcome is dropped before the members go.
ChangeReview::~ChangeReview() {
    drop_pending_outcomes();
}

void ChangeReview::build(QWidget* window) {
    _view = std::make_unique<ReviewView>(_text.output_text);
    // Any change of the pane's text after a result went in, the writer's or an undo's, may make it differ.
    connect(_text.output_text->document(), &QTextDocument::contentsChange, this, [this] { _pane_edited = true; });

    constexpr std::array COMMANDS{
        WindowCommand::Review,         WindowCommand::FinishReview, WindowCommand::NextChange,
        WindowCommand::PreviousChange, WindowCommand::TakeChange,   WindowCommand::LeaveChange,
        WindowCommand::TakeAll,        WindowCommand::LeaveAll,     WindowCommand::UndoDecision};
    for (const WindowCommand command : COMMANDS) {
        _actions[command] = window_action(window, command);
    }
    // A command connected here must also stand in COMMANDS: at() throws for one that has no
    // action.
    const auto on = [this](WindowCommand command, auto&& handler) {
        connect(_actions.at(command), &QAction::triggered, this, handler);
    };
    on(WindowCommand::Review, [this] { toggle(); });
    on(WindowCommand::FinishReview, [this] { finish(); });
    // This handler and those below use _review without a check. They rely on _show_state, which
    // enables their actions only while a review is open.
    on(WindowCommand::NextChange, [this] { _review->next(); });
    on(WindowCommand::PreviousChange, [this] { _review->previous(); });
    on(WindowCommand::TakeChange, [this] { _decide(review::Choice::Taken); });
    on(WindowCommand::LeaveChange, [this] { _decide(review::Choice::Left); });
    on(WindowCommand::TakeAll, [this] { _decide_all(review::Choice::Taken); });
    on(WindowCommand::LeaveAll, [this] { _decide_all(review::Choice::Left); });
    on(WindowCommand::UndoDecision, [this] {
        // Undoing may move the current change, and the current_changed handler would then announce
        // the change it reached. The guard mutes that until the handler returns, so only the
        // undone decision is told.
        const QScopedValueRollback quiet(_quiet, true);
        if (const auto undone = _review->undo()) {
            _announce(review::undone_text(*_review, *undone));
        }
    });

    _show_state();
}

void ChangeReview::_build_header() {
    QWidget* header = _text.output_header;
    QHBoxLayout* row = _text.output_header_row;
    // The header keeps its height with the button, which is taller than the heading: the row's top margin moves
    // into the labels, whose text stays where it was, and the button reaches into it. The header's own background,
    // the card's, is the surface that the button is drawn on.
    const QMargins margins = row->contentsMargins();
    // With the margins that build_panes gives the row, 14, 10, 14 and 0, the row's top margin goes
    // from 10 to 0 and each label gets the 10 instead.
    row->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    for (int i = 0; i < row->count(); ++i) {
        // The stretch after the heading is an item without a widget, for which widget() gives
        // null.
        if (QWidget* label = row->itemAt(i)->widget()) {
            label->setContentsMargins(0, margins.top(), 0, 0);
        }
    }
    set_background(header, widgets::Theme::BG_CARD);
    count_label = make_label(header, QString(), widgets::Theme::FONT_SM.font(), widgets::Theme::FG_DIM);
    count_label->setContentsMargins(0, margins.top(), 0, 0);
    count_label->hide();
    row->addWidget(count_label);
    row->addSpacing(10);

    review_btn = new widgets::FlatButton(header, _actions.at(WindowCommand::Review),
                                         {.width = 124, .height = 22, .icon_text = {}});
    row->addWidget(review_btn, 0, Qt::AlignBottom);
    // A child added to a parent that is already visible stays hidden until it is shown. The count
    // label needs the same, and gets it from _show_state once a review is open.
    review_btn->show();
}

void ChangeReview::take_result(const refine::Result& result, std::shared_ptr<const refine::Result> shared) {
    if (review_btn == nullptr) {
        _build_header();
    }
    // The addresses are compared, not the contents: `shared` is kept only if it owns this very
    // object. An empty pointer never matches the reference, so it leads to a copy.
    _result = shared.get() == &result ? std::move(shared) : std::make_shared<const refine::Result>(result);
    // Putting the result in the pane has itself set this flag through contentsChange, so the
    // caller must replace the text first and call this afterwards.
    _pane_edited = false;
    _show_state();
}

bool ChangeReview::is_open() const {
    return _review != nullptr && _view->is_shown();
}

// Making ready has two stages: the comparison on the worker, when there is no new review yet, and
// the building of the view, when the review exists but is not shown.
bool ChangeReview::is_preparing() const {
    return _runner.running() || (_review != nullptr && !_view->is_shown());
}

void ChangeReview::toggle() {
    if (is_open() || is_preparing()) {
        finish();
    } else {
        _open();
    }
}

void ChangeReview::_open() {
    if (_result == nullptr) {
        // Nothing opens without a result. This sets the action's check mark back if the trigger
        // has flipped it.
        _show_state();
        return;
    }
    // The pane is read only from the moment the review is asked for, so that the text compared is the text ended.
    _view->hold();
    std::optional<QString> pane;
    // An untouched pane is not read out: the worker then gets no pane text, only the result.
    if (_pane_edited) {
        pane = _text.output_value();
    }
    // The worker makes the review's document too, which for a long text would hold the GUI thread.
    _runner.start(
        _result, std::move(pane), [this](review::Compared compared) { _compared(std::move(compared)); },
        [look = _view->look(), gui = thread()](const review::ReviewText& text) {
            // This runs on the worker, so the look and the GUI thread were captured beforehand and
            // the view is not asked for them here. The type is erased for the runner; _compared
            // casts it back, and the two must name the same type.
            return std::static_pointer_cast<void>(make_review_document(text, look, gui));
        });
    Q_EMIT status(review::comparing_status());
    _show_state();
}

void ChangeReview::_compared(review::Compared compared) {
    const auto made = std::static_pointer_cast<ReviewDocument>(compared.prepared);
    _review = std::make_unique<review::Review>(std::move(compared.text));
    connect(_review.get(), &review::Review::current_changed, this, [this] {
        _view->show_current();
        _show_state();
        if (!_quiet) {
            _announce(review::reached_text(*_review, _review->current()));
        }
    });
    connect(_review.get(), &review::Review::choices_changed, this, [this](int first, int last) {
        _view->restyle(first, last);
        _show_state();
    });
    // The review is the context object, so this connection ends with it. Each review connects
    // anew, and one that was dropped cannot reach _shown later.
    connect(_view.get(), &ReviewView::shown, _review.get(), [this] { _shown(); });
    _view->show(_review.get(), *made);
}

void ChangeReview::_shown() {
    // The text is composed when Copy or Save asks for it, so it holds the decisions made up to
    // then. The function reads _review, so it must be cleared before the review goes.
    _text.set_output_stand_in([this] { return _review->composed(); });
    _show_state();
    _announce(review::reached_text(*_review, _review->current()));
}

void ChangeReview::finish() {
    _runner.cancel();
    if (!is_open()) {
        // Read before the view is closed and the review reset. While the worker still compares
        // there is no review, and only the held view shows that something was under way; without
        // either, no cancellation is reported.
        const bool was_preparing = _review != nullptr || _view->is_held();
        _view->close();
        _review.reset();
        _show_state();
        if (was_preparing) {
            Q_EMIT status(review::cancelled_status());
        }
        return;
    }
    // With no change left out, the pane already holds the review's text, and no edit is added to
    // its undo history.
    const bool differs = _review->left() > 0;
    // The composed text and the closing status both need the review, so they are taken before it
    // is reset.
    const QString composed = differs ? _review->composed() : QString();
    const refine::StatusText finished = review::finished_status(*_review);
    _text.set_output_stand_in({});
    _view->close();
    _review.reset();
    if (differs) {
        // This edit sets _pane_edited through contentsChange, so a second review of the same
        // result is given the text now in the pane.
        _text.replace_output(composed);
    }
    _show_state();
    Q_EMIT status(finished);
}

void ChangeReview::set_refinement_running(bool running) {
    _refinement_running = running;
    _show_state();
}

void ChangeReview::drop_pending_outcomes() {
    _runner.drop_pending_outcomes();
}

void ChangeReview::_decide(review::Choice choice) {
    // The index is kept because deciding may move on to another change, while the announcement is
    // about the one just decided. A negative index means there is no current change.
    const int index = _review->current();
    if (index < 0) {
        return;
    }
    if (choice == review::Choice::Left) {
        _review->leave();
    } else {
        _review->take();
    }
    _announce(review::decision_text(*_review, index));
}

void ChangeReview::_decide_all(review::Choice choice) {
    if (choice == review::Choice::Left) {
        _review->leave_all();
    } else {
        _review->take_all();
    }
    _announce(review::all_text(choice));
}

void ChangeReview::_announce(const QString& text) {
    Q_EMIT status({text, refine::Tone::Dim});
}

void ChangeReview::_show_state() {
    // set_refinement_running may come before build, when there are no actions to update.
    if (_view == nullptr) {
        return;
    }
    const bool open = is_open();
    const bool under_way = open || is_preparing();
    // A review that found no changes can still be finished, but has nothing to step through or
    // decide.
    const bool changes = open && _review->count() > 0;
    QAction* review = _actions.at(WindowCommand::Review);
    review->setEnabled(_result != nullptr);
    // setChecked does not emit triggered, so this cannot call toggle() again.
    review->setChecked(under_way);
    _actions.at(WindowCommand::FinishReview)->setEnabled(under_way && !_refinement_running);
    for (const WindowCommand command :
         {WindowCommand::NextChange, WindowCommand::PreviousChange, WindowCommand::TakeChange,
          WindowCommand::LeaveChange, WindowCommand::TakeAll, WindowCommand::LeaveAll}) {
        _actions.at(command)->setEnabled(changes);
    }
    _actions.at(WindowCommand::UndoDecision)->setEnabled(open && _review->can_undo());
    // The count and the button exist only from the first result on; the actions above exist from
    // build on.
    if (review_btn == nullptr) {
        return;
    }
    count_label->setVisible(open);
    if (open) {
        const QString count = review::count_text(*_review);
        if (count != count_label->text()) {
            count_label->setText(count);
        }
    }
}

} // namespace stovrin
