#pragma once

#include "app/window_actions.h"
#include "refine/refinement_result.h"
#include "review/review_runner.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QLabel;
class QWidget;

namespace stovrin {

namespace review {
class Review;
struct Compared;
enum class Choice : unsigned char;
} // namespace review
namespace widgets {
class FlatButton;
}
class DocumentActions;
class ReviewView;

// The review of the last result in the refined text: the count and the "Review changes" button in the refined
// text's header, the review's commands, the comparison on its worker, the review itself and its view in the output
// pane. While the review is open, Copy and Save take its composed text; ending it puts that text in the pane as one
// edit that Undo reverses. What it tells, it tells through `status`, which the window shows and announces.
class ChangeReview final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeReview)

public:
    // `on_posted` as for review::ReviewRunner.
    explicit ChangeReview(DocumentActions& text, std::function<void(bool handed_over)> on_posted = {});
    ~ChangeReview() override;

    // The review's commands on `window`. The count and the button come at the end of the refined text's header
    // with the first result, so that the window stands as it did until there is one to review.
    void build(QWidget* window);
    // The output pane has just been given `result`'s text; a later review compares that result. `shared`, when it
    // holds `result`, is kept instead of a copy, which for a long text would hold the GUI thread.
    void take_result(const refine::Result& result, std::shared_ptr<const refine::Result> shared = {});
    // Opens the review of the last result, or ends the one open or being made ready.
    void toggle();
    // Ends the review, if one is open, and puts its text in the pane, as one edit, where it differs from the pane's;
    // one being made ready is dropped.
    void finish();
    // While a refinement runs, Escape stops it and does not end the review.
    void set_refinement_running(bool running);

    // Whether a review is open in the pane, and whether one is being made ready (compared, or its view built).
    bool is_open() const;
    bool is_preparing() const;
    // The open review, for tests; null without one.
    const review::Review* review() const { return _review.get(); }
    const ReviewView* view() const { return _view.get(); }
    QAction* action(WindowCommand command) const { return _actions.at(command); }

    // From here on a comparison's text is dropped. Safe to call more than once.
    void drop_pending_outcomes();

    QLabel* count_label = nullptr;
    widgets::FlatButton* review_btn = nullptr;

Q_SIGNALS:
    void status(const stovrin::refine::StatusText& status);

private:
    void _build_header();
    void _open();
    void _compared(review::Compared compared);
    void _shown();
    // The count, the button and the commands as the review stands.
    void _show_state();
    void _announce(const QString& text);
    // Takes or leaves the current change, or every change, and tells what it did.
    void _decide(review::Choice choice);
    void _decide_all(review::Choice choice);

    DocumentActions& _text;
    review::ReviewRunner _runner;
    std::unique_ptr<ReviewView> _view;
    std::unique_ptr<review::Review> _review;
    std::shared_ptr<const refine::Result> _result;
    std::map<WindowCommand, QAction*> _actions;
    // Whether the pane's text may differ from the last result's: the writer edited it, or it was undone.
    bool _pane_edited = false;
    bool _refinement_running = false;
    // An undo tells what it undid, not the change it comes back to.
    bool _quiet = false;
};

} // namespace stovrin
