#pragma once

#include "review/review_text.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace stovrin::review {

// What the writer made of a change: nothing yet, taken, or left (the writer's words stay).
enum class Choice : unsigned char { Open, Taken, Left };

// The review of a refined text against the text it was made from: its changes, what the writer chose for each, the
// change under review, the undo of the choices, and the text that the choices make. A change the writer has not
// decided counts as taken, so that the composed text is always the refined text with the left changes undone.
// GUI thread only; it holds no widget.
class Review final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Review)

public:
    // The first change, if there is one, is the current one.
    explicit Review(ReviewText text, QObject* parent = nullptr);
    ~Review() override;

    // The text with both sides of every change; its changes in order.
    const QString& text() const { return _text.text; }
    const std::vector<Change>& changes() const { return _text.changes; }
    bool compared_whole() const { return _text.whole; }

    int count() const { return static_cast<int>(_text.changes.size()); }
    // The change under review, from 0; -1 when there is none.
    int current() const { return _current; }
    Choice choice(int index) const { return _choices.at(static_cast<std::size_t>(index)); }
    // The changes left, and those taken, the undecided ones among them.
    int left() const { return _left; }
    int taken() const { return count() - _left; }
    // Whether the writer has taken or left any change.
    bool decided() const { return _decided > 0; }

    // The next and the previous change, from the last to the first and back; nothing without changes.
    void next();
    void previous();
    void go_to(int index);

    // Takes or leaves the current change; false, with nothing done, when there is none or it already is so.
    bool take();
    bool leave();
    // Takes or leaves every change; false when every one already is so.
    bool take_all();
    bool leave_all();

    // Undoes the last decision that changed anything; a single one makes its change the current one again. False
    // when there is nothing to undo. What an undone decision was, for its announcement.
    struct Undone {
        int index = -1; // the change of a single decision, -1 for one on every change
        Choice made = Choice::Open;
    };
    bool can_undo() const { return !_undo.empty(); }
    std::optional<Undone> undo();

    // The refined text with the left changes undone.
    QString composed() const;

Q_SIGNALS:
    void current_changed(int index);
    // The choices of changes `first` to `last` (inclusive) may have changed.
    void choices_changed(int first, int last);

private:
    struct Decision {
        // Each change the decision changed, with its choice before.
        std::vector<std::pair<int, Choice>> before;
        bool single = true;
        Choice made = Choice::Open;
    };
    void _set(int index, Choice choice);
    bool _decide_all(Choice choice);

    ReviewText _text;
    std::vector<Choice> _choices;
    std::vector<Decision> _undo;
    int _current = -1;
    int _left = 0;
    int _decided = 0;
};

} // namespace stovrin::review
