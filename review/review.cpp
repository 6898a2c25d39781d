/*
 * Holds the writer's choice for each change and builds the text that the choices make. Every
 * choice is written through _set, which keeps the counts of left and decided changes in step, and
 * take, leave and _decide_all first note the old choices on the undo stack. Signals go out once
 * the choices and counts are up to date, so a receiver may read them at once.
 */
#include "review/review.h"

namespace stovrin::review {

// _text is declared before _choices and _current, so it already holds the changes when those two
// are set from it; the order of the members must stay so.
Review::Review(ReviewText text, QObject* parent)
    : QObject(parent), _text(std::move(text)), _choices(_text.changes.size(), Choice::Open),
      _current(_text.changes.empty() ? -1 : 0) {}

Review::~Review() = default;

void Review::next() {
    if (count() > 0) {
        go_to((_current + 1) % count());
    }
}

void Review::previous() {
    if (count() > 0) {
        // count() is added first because -1 % 5 is -1 in C++, which go_to would ignore; from 0 of
        // 5 this gives 4, the last change.
        go_to((_current + count() - 1) % count());
    }
}

void Review::go_to(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    _current = index;
    Q_EMIT current_changed(index);
}

// Each count moves by the new choice's 0 or 1 less the old one's: Left to Taken lowers _left by
// one and keeps _decided, Open to Left raises both. The old choice is overwritten last because
// both lines read it.
void Review::_set(int index, Choice choice) {
    Choice& now = _choices[static_cast<std::size_t>(index)];
    _left += (choice == Choice::Left) - (now == Choice::Left);
    _decided += (choice != Choice::Open) - (now != Choice::Open);
    now = choice;
}

bool Review::take() {
    // An Open change passes this test: it already counts as taken in the text, but taking it is a
    // decision that raises _decided and can be undone.
    if (_current < 0 || choice(_current) == Choice::Taken) {
        return false;
    }
    _undo.push_back({.before = {{_current, choice(_current)}}, .single = true, .made = Choice::Taken});
    _set(_current, Choice::Taken);
    Q_EMIT choices_changed(_current, _current);
    return true;
}

bool Review::leave() {
    if (_current < 0 || choice(_current) == Choice::Left) {
        return false;
    }
    _undo.push_back({.before = {{_current, choice(_current)}}, .single = true, .made = Choice::Left});
    _set(_current, Choice::Left);
    Q_EMIT choices_changed(_current, _current);
    return true;
}

bool Review::_decide_all(Choice choice) {
    Decision decision{.before = {}, .single = false, .made = choice};
    int first = -1;
    int last = -1;
    for (int i = 0; i < count(); ++i) {
        if (_choices[static_cast<std::size_t>(i)] != choice) {
            // Only changes that differ are noted, in rising order, so undo can read the range from
            // the first and last entries. Taking all of Left, Open, Taken notes 0 and 1 and leaves
            // 2 out.
            decision.before.emplace_back(i, _choices[static_cast<std::size_t>(i)]);
            _set(i, choice);
            first = first < 0 ? i : first;
            last = i;
        }
    }
    if (decision.before.empty()) {
        return false;
    }
    _undo.push_back(std::move(decision));
    Q_EMIT choices_changed(first, last);
    return true;
}

bool Review::take_all() {
    return _decide_all(Choice::Taken);
}

bool Review::leave_all() {
    return _decide_all(Choice::Left);
}

std::optional<Review::Undone> Review::undo() {
    if (_undo.empty()) {
        return std::nullopt;
    }
    const Decision decision = std::move(_undo.back());
    _undo.pop_back();
    for (const auto& [index, choice] : decision.before) {
        _set(index, choice);
    }
    // There is always a first entry, since a decision that changes nothing is never pushed.
    const int first = decision.before.front().first;
    Q_EMIT choices_changed(first, decision.before.back().first);
    if (decision.single) {
        go_to(first);
        return Undone{.index = first, .made = decision.made};
    }
    return Undone{.index = -1, .made = decision.made};
}

QString Review::composed() const {
    const QString& text = _text.text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (std::size_t i = 0; i < _text.changes.size(); ++i) {
        const Change& change = _text.changes[i];
        // Needs the changes in order and without overlap, or the length from the last change's end
        // to this one would be negative.
        out.append(QStringView(text).sliced(from, change.at - from));
        if (_choices[i] == Choice::Left) {
            out.append(QStringView(text).sliced(change.at, change.removed));
        } else {
            out.append(QStringView(text).sliced(change.added_at(), change.added));
        }
        from = change.end();
    }
    out.append(QStringView(text).sliced(from));
    return out;
}

} // namespace stovrin::review
