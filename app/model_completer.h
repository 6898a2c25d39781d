#pragma once

#include "app/model_rows.h"
#include "providers/model_directory.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCompleter;
class QMouseEvent;

namespace stovrin {

namespace base {
class CallQueue;
}

namespace widgets {
class FlatEntry;
}

// The completion list of the model entry: the ids of the models that the selected provider's service serves,
// offered as the writer types. A source's list is fetched on a detached worker thread at the first edit that
// finds none, at most once per provider, key and base URL in a run; a list that the run already holds (fetched
// here or by a refinement) is taken as it is. The rows are made from a list on a worker too, and the GUI thread
// only puts the finished rows in place; the rows made for each source are kept for the next time it is shown. A
// fetch that fails shows nothing, and a source that has nowhere to ask (no key where the provider needs one, no
// base URL where it has no service of its own) asks nothing.
class ModelCompleter final : public QObject {
    Q_OBJECT

public:
    // The role of a row that holds the bare id: what the completer matches and puts in the entry. The display
    // role holds the row as it reads, which may say more.
    static constexpr int ID_ROLE = ModelRows::ID_ROLE;

    // `source` is called on the GUI thread whenever the writer edits the entry: the provider, key and base URL
    // that a list would come from now. Either the completer or the entry may go first.
    ModelCompleter(widgets::FlatEntry* entry, std::function<providers::ModelSource()> source,
                   QObject* parent = nullptr);
    ~ModelCompleter() override;
    Q_DISABLE_COPY_MOVE(ModelCompleter)

    QCompleter* completer() const { return _completer; }

Q_SIGNALS:
    // A fetch that this completer started has ended, on the GUI thread; `got_list` when the service gave one.
    void fetch_ended(bool got_list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rows made for a source from its list as kept at `generation` (see providers::list_generation).
    struct Kept {
        providers::ModelSource source;
        std::uint64_t generation = 0;
        std::shared_ptr<const ModelRows::Made> rows;
    };

    void _on_edited();
    // Shows the rows of `source`'s kept list unless they are shown already, and has them made where the directory
    // holds a newer list than the rows; whether the directory holds a list for it.
    bool _take_list(const providers::ModelSource& source);
    void _show(std::shared_ptr<const ModelRows::Made> rows);
    // Starts a worker that makes the rows of the source's kept list, after fetching it when `fetch`.
    void _start_work(const providers::ModelSource& source, bool fetch);
    void _on_made(const providers::ModelSource& source, std::uint64_t generation,
                  std::shared_ptr<const ModelRows::Made> rows, bool fetched, bool got_list);
    Kept* _kept(const providers::ModelSource& source);
    bool _working_on(const providers::ModelSource& source) const;
    void _style_popup();
    // A press on the open list's popup; true when it fell outside the list and was handed on.
    bool _press_outside(QMouseEvent* press);

    widgets::FlatEntry* _entry;
    std::function<providers::ModelSource()> _source;
    QCompleter* _completer;
    ModelRows* _rows;
    std::shared_ptr<base::CallQueue> _lists;
    // The rows show the list of `_shown_source` as the directory held it at `_shown_generation`.
    std::optional<providers::ModelSource> _shown_source;
    std::uint64_t _shown_generation = 0;
    bool _has_list = false;
    std::vector<Kept> _kept_rows;
    // The sources that a worker is fetching or making rows for; one worker at a time for each.
    std::vector<providers::ModelSource> _working;
    // The writer has edited the entry since it last took the focus: a list that arrives now is wanted at once.
    bool _typed = false;
    bool _popup_styled = false;
};

} // namespace stovrin
