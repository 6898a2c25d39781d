#include "app/model_completer.h"

#include "base/call_queue.h"
#include "providers/provider_catalogue.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFocusEvent>
#include <QFont>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace stovrin {
namespace {

// Room beside the widest row for the popup's frame, a row's padding and the scroll bar.
constexpr int POPUP_SPARE_WIDTH = 40;

bool same_source(const providers::ModelSource& a, const providers::ModelSource& b) {
    return a.provider == b.provider && a.api_key == b.api_key && a.base_url == b.base_url;
}

// A service that needs a key answers a request without one with a refusal, never with a list; a provider with no
// service of its own has nowhere to ask until it has a base URL (it would not do to ask OpenAI's with a key meant
// for another).
bool may_have_list(const providers::ModelSource& source) {
    return (!source.api_key.empty() || !providers::needs_key(source.provider)) &&
           (providers::has_base_url(source.base_url) || !providers::needs_base_url(source.provider));
}

bool same_rows(const ModelRows::Made* a, const ModelRows::Made* b) {
    const bool a_empty = a == nullptr || a->rows.empty();
    const bool b_empty = b == nullptr || b->rows.empty();
    return a_empty || b_empty ? a_empty == b_empty : a == b || a->rows == b->rows;
}

QString popup_sheet() {
    return QStringLiteral("QListView { background: %1; color: %2; border: 1px solid %3; outline: 0; }"
                          "QListView::item { padding: 2px 4px; }"
                          "QListView::item:selected { background: %4; color: %5; }"
                          "QScrollBar:vertical { background: %1; width: 8px; border: none; }"
                          "QScrollBar::handle:vertical { background: %3; min-height: 16px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(widgets::Theme::name(widgets::Theme::BG_CARD), widgets::Theme::name(widgets::Theme::FG),
             widgets::Theme::name(widgets::Theme::BORDER), widgets::Theme::name(widgets::Theme::ACCENT),
             widgets::Theme::name(widgets::Theme::BG));
}

} // namespace

ModelCompleter::ModelCompleter(widgets::FlatEntry* entry, std::function<providers::ModelSource()> source,
                               QObject* parent)
    : QObject(parent), _entry(entry), _source(std::move(source)), _completer(new QCompleter(this)),
      _rows(new ModelRows(_completer)), _lists(base::CallQueue::make()) {
    _completer->setModel(_rows);
    _completer->setCompletionRole(ID_ROLE);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _completer->setFilterMode(Qt::MatchContains);
    // The services list their newest models first, which are the likeliest to be wanted.
    _completer->setModelSorting(QCompleter::UnsortedModel);
    _entry->setCompleter(_completer);
    // textEdited alone: set_value, the placeholder's swaps and a provider switch write the text without it.
    connect(_entry, &QLineEdit::textEdited, this, &ModelCompleter::_on_edited);
    _entry->installEventFilter(this);
    // Outcomes are for the entry: once it has gone, none is delivered, and nothing here reaches for it again.
    connect(_entry, &QObject::destroyed, this, [this] { _lists->close(); });
}

ModelCompleter::~ModelCompleter() {
    _lists->close();
}

bool ModelCompleter::eventFilter(QObject* watched, QEvent* event) {
    // The completer's own popup takes the focus away for a moment without the writer leaving the entry.
    if (watched == _entry && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        _typed = false;
    }
    // The list goes with the entry (the settings panel hidden, say) rather than float where the entry was.
    if (watched == _entry && event->type() == QEvent::Hide && _popup_styled) {
        _completer->popup()->hide();
    }
    if (_popup_styled && watched == _completer->popup() && event->type() == QEvent::MouseButtonPress) {
        return _press_outside(static_cast<QMouseEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool ModelCompleter::_press_outside(QMouseEvent* press) {
    QAbstractItemView* popup = _completer->popup();
    if (popup->rect().contains(press->position().toPoint())) {
        return false;
    }
    // A press beside the open list closes it and does what it would have done with no list open: the completer
    // alone would take it for the closing and nothing more, so that a press on a button had to be made twice.
    const QPointF global = press->globalPosition();
    popup->hide();
    QWidget* target = QApplication::widgetAt(global.toPoint());
    if (target != nullptr && target->window() == _entry->window()) {
        // A press made here is not the window system's, to which alone Qt answers by moving the focus.
        for (QWidget* w = target; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
            if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
                w->setFocus(Qt::MouseFocusReason);
                break;
            }
        }
        QMouseEvent again(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, press->button(),
                          press->buttons(), press->modifiers());
        QCoreApplication::sendEvent(target, &again);
    }
    return true;
}

void ModelCompleter::_on_edited() {
    _typed = true;
    const providers::ModelSource source = _source();
    if (!_take_list(source) && may_have_list(source) && !_working_on(source) && providers::claim_models_fetch(source)) {
        _start_work(source, true);
    }
}

bool ModelCompleter::_take_list(const providers::ModelSource& source) {
    // Read before the list's own, so that a list kept in between is taken next time.
    const std::uint64_t generation = providers::models_generation();
    if (_shown_source && same_source(*_shown_source, source) && generation == _shown_generation) {
        return _has_list;
    }
    _shown_source = source;
    _shown_generation = generation;
    const std::optional<std::uint64_t> kept = providers::list_generation(source);
    _has_list = kept.has_value();
    if (!kept) {
        _show(nullptr);
        return false;
    }
    // The rows of this source that are there stand until the newer ones are made; another source's never do.
    const Kept* rows = _kept(source);
    _show(rows != nullptr ? rows->rows : nullptr);
    if ((rows == nullptr || rows->generation < *kept) && !_working_on(source)) {
        _start_work(source, false);
    }
    return true;
}

void ModelCompleter::_show(std::shared_ptr<const ModelRows::Made> rows) {
    // Putting the same rows in again would lose the writer's place in an open popup.
    if (same_rows(rows.get(), _rows->shown())) {
        return;
    }
    const bool any = rows != nullptr && !rows->rows.empty();
    const int widest = any ? rows->widest : 0;
    _rows->show(any ? std::move(rows) : nullptr);
    if (!any) {
        return;
    }
    _style_popup();
    // The popup takes the entry's width unless a row needs more, so that a retirement date is not cut off.
    _completer->popup()->setMinimumWidth(
        std::min(widest + POPUP_SPARE_WIDTH, _entry->screen()->availableGeometry().width()));
}

ModelCompleter::Kept* ModelCompleter::_kept(const providers::ModelSource& source) {
    const auto found = std::find_if(_kept_rows.begin(), _kept_rows.end(),
                                    [&](const Kept& kept) { return same_source(kept.source, source); });
    return found == _kept_rows.end() ? nullptr : &*found;
}

bool ModelCompleter::_working_on(const providers::ModelSource& source) const {
    return std::any_of(_working.begin(), _working.end(),
                       [&](const providers::ModelSource& working) { return same_source(working, source); });
}

void ModelCompleter::_style_popup() {
    if (_popup_styled) {
        return;
    }
    _popup_styled = true;
    QAbstractItemView* popup = _completer->popup();
    popup->setAccessibleName(QStringLiteral("Models"));
    // After the completer's own filter, so that this one sees a press first.
    popup->installEventFilter(this);
    popup->setFont(_entry->font());
    popup->setStyleSheet(popup_sheet());
    // Every row is one line in one font: the list lays out as many rows as match from the first one's size alone,
    // rather than asking each row for its own.
    if (auto* list = qobject_cast<QListView*>(popup)) {
        list->setUniformItemSizes(true);
    }
}

void ModelCompleter::_start_work(const providers::ModelSource& source, bool fetch) {
    // The worker owns copies of what it uses. The rows are measured in the popup's font, which is the entry's, made
    // anew from its description: a copy of the QFont would share with the GUI thread's the font engines that each
    // thread looks up for itself. The outcome comes back through the queue, which this completer closes as it goes,
    // so that a late outcome finds nothing to reach.
    auto work = [lists = _lists, source, fetch, font_description = _entry->font().toString(), self = this] {
        bool got_list = false;
        std::uint64_t generation = 0;
        std::shared_ptr<const ModelRows::Made> rows;
        try {
            if (fetch) {
                got_list = providers::fetch_models(source).has_value();
            }
            // Read before the list, so that a list kept in between is made into rows again at the next edit.
            generation = providers::list_generation(source).value_or(0);
            if (const auto models = providers::cached_models(source)) {
                QFont font;
                font.fromString(font_description);
                rows = ModelRows::make(*models, font);
            }
        } catch (...) {
            rows.reset();
        }
        try {
            lists->post([self, source, generation, rows = std::move(rows), fetch, got_list] {
                self->_on_made(source, generation, rows, fetch, got_list);
            });
        } catch (...) {
        }
    };
    _working.push_back(source);
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        _working.pop_back();
    }
}

void ModelCompleter::_on_made(const providers::ModelSource& source, std::uint64_t generation,
                              std::shared_ptr<const ModelRows::Made> rows, bool fetched, bool got_list) {
    std::erase_if(_working, [&](const providers::ModelSource& working) { return same_source(working, source); });
    if (rows != nullptr) {
        if (Kept* kept = _kept(source)) {
            if (kept->generation < generation) {
                kept->generation = generation;
                kept->rows = std::move(rows);
            }
        } else {
            _kept_rows.push_back({.source = source, .generation = generation, .rows = std::move(rows)});
        }
    }
    // Rows for a source that the writer has left wait for the next edit that wants them.
    if (same_source(source, _source())) {
        _shown_source.reset();
        if (_take_list(source) && _typed && _entry->hasFocus() && !_entry->get_value().isEmpty()) {
            _completer->setCompletionPrefix(_entry->text());
            _completer->complete();
        }
    }
    if (fetched) {
        Q_EMIT fetch_ended(got_list);
    }
}

} // namespace stovrin
