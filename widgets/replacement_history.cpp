#include "widgets/replacement_history.h"

#include "widgets/prose_edit.h"

#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>

namespace stovrin::widgets {
namespace {

// Each text of the history is held twice: in the document's own store of the texts that Undo may bring back, and in
// the copy that a rebuild replays.
constexpr qsizetype HELD_PER_CHAR = 2 * qsizetype(sizeof(QChar));

} // namespace

ReplacementHistory::ReplacementHistory(ProseEdit* edit, qsizetype budget)
    : QObject(edit), _edit(edit), _budget(budget) {
    QTextDocument* document = _edit->document();
    _position = document->availableUndoSteps();
    // Every change of the text comes through here: an edit, an undo or a redo, a text put in whole. A new edit
    // announces its undo step before its change, when the position last seen is still the one that it was made at.
    connect(document, &QTextDocument::undoCommandAdded, this, [this, document] {
        if (!_replacing) {
            _forget_undone(_position);
        }
        _position = document->availableUndoSteps();
    });
    connect(document, &QTextDocument::contentsChange, this, [this, document] {
        if (!_replacing) {
            _changed = true;
            _position = document->availableUndoSteps();
        }
    });
}

qsizetype ReplacementHistory::held_bytes() const {
    if (_steps.empty()) {
        return 0;
    }
    qsizetype chars = _steps.front().before.size();
    for (std::size_t i = 0; i < _steps.size(); ++i) {
        chars += _steps[i].text.size();
        if (i > 0 && _steps[i].edited) {
            chars += _steps[i].before.size();
        }
    }
    return chars * HELD_PER_CHAR;
}

void ReplacementHistory::replace(const QString& text) {
    QTextDocument* document = _edit->document();
    if (!document->isUndoRedoEnabled()) {
        _apply(text);
        return;
    }
    // This edit takes what is undone now out of the history, as any edit does.
    _forget_undone(document->availableUndoSteps());
    Step step{.before = {}, .text = text};
    if (!_steps.empty() && !_changed) {
        step.before = _steps.back().text;
    } else {
        step.before = _edit->text();
        step.edited = !_steps.empty() && step.before != _steps.back().text;
        if (!step.edited && !_steps.empty()) {
            step.before = _steps.back().text;
        }
    }
    _steps.push_back(std::move(step));
    if (held_bytes() > _budget && _steps.size() > std::size_t(KEPT)) {
        while (_steps.size() > std::size_t(KEPT)) {
            _steps.pop_front();
        }
        _rebuild();
    } else {
        _apply(text);
        _steps.back().position = document->availableUndoSteps();
    }
    _changed = false;
    _position = document->availableUndoSteps();
}

void ReplacementHistory::_forget_undone(int position) {
    while (!_steps.empty() && _steps.back().position > position) {
        _steps.pop_back();
    }
}

void ReplacementHistory::_rebuild() {
    QTextDocument* document = _edit->document();
    const QScopedValueRollback<bool> replacing(_replacing, true);
    // Put in whole, the first text clears the history and is no undo step itself; and the document lets go of every
    // text it held for Undo.
    _edit->set_text(_steps.front().before);
    for (std::size_t i = 0; i < _steps.size(); ++i) {
        Step& step = _steps[i];
        if (i > 0 && step.edited) {
            _apply(step.before);
        }
        _apply(step.text);
        step.position = document->availableUndoSteps();
    }
}

void ReplacementHistory::_apply(const QString& text) {
    const QScopedValueRollback<bool> replacing(_replacing, true);
    _edit->replace_text(text);
}

} // namespace stovrin::widgets
