#pragma once

#include <QObject>
#include <QString>

#include <deque>

namespace stovrin::widgets {

class ProseEdit;

// Replaces the whole text of a ProseEdit as one edit that Undo takes back (as each result replaces the output pane),
// and bounds what those edits leave in the area's undo history. QTextDocument keeps every text that an edit took
// out for as long as Undo may bring it back, and has no way to drop the oldest steps alone; so once the texts that
// the last replacements took out and put in pass `budget`, the history is built again from the text before the
// oldest of the last KEPT replacements, with each of them replayed on it, and the writer's own edits between two
// of them as one step. Undo then takes those replacements back exactly, one a step, and Redo puts them in again;
// the text shown is never lost. Below the budget the history is Qt's own, step for step.
class ReplacementHistory final : public QObject {
public:
    // What the texts of the history may take: in the document, and in the copies that a rebuild replays.
    static constexpr qsizetype BUDGET = qsizetype(64) * 1024 * 1024;
    // How many replacements Undo can always take back, whatever they take.
    static constexpr int KEPT = 3;

    explicit ReplacementHistory(ProseEdit* edit, qsizetype budget = BUDGET);

    // Puts `text` in place of the whole text, as one edit.
    void replace(const QString& text);

    // How many replacements Undo can take back now, and the bytes that their texts take, as the budget counts them.
    int replacements() const { return static_cast<int>(_steps.size()); }
    qsizetype held_bytes() const;

private:
    struct Step {
        // The text that the replacement took out, and the one it put in.
        QString before;
        QString text;
        // Whether `before` differs from the text of the replacement before this one: the writer edited it.
        bool edited = false;
        // The document's count of undo commands once the replacement was in: undone while the count is lower.
        int position = 0;
    };

    // Forgets the replacements that an edit at the undo position `position` takes out of the history: those undone.
    void _forget_undone(int position);
    // The document's undo history anew: the text before the first step, then each step.
    void _rebuild();
    void _apply(const QString& text);

    ProseEdit* _edit;
    qsizetype _budget;
    std::deque<Step> _steps;
    // The undo position last seen, and whether anything but a replacement changed the text since the last one.
    int _position = 0;
    bool _changed = false;
    bool _replacing = false;
};

} // namespace stovrin::widgets
