#include "app/model_completer.h"

#include "base/call_queue.h"
#include "providers/provider_catalogue.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScreen>
#include <QStandardItemModel>

#include <algorithm>
#include <iterator>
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

QString row_text(const providers::ModelInfo& model) {
    QString text = QString::fromStdString(model.id);
    if (!model.shutdown_date.empty()) {
        text += QStringLiteral("  (shuts down %1)").arg(QString::fromStdString(model.shutdown_date));
    }
    return text;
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
      _rows(new QStandardItemModel(_completer)), _lists(base::CallQueue::make()) {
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
    if (!_take_list(source) && may_have_list(source) && providers::claim_models_fetch(source)) {
        _start_fetch(source);
    }
}

bool ModelCompleter::_take_list(const providers::ModelSource& source) {
    // Read before the list, so that a list kept in between is read again next time.
    const std::uint64_t generation = providers::models_generation();
    if (_shown_source && same_source(*_shown_source, source) && generation == _shown_generation) {
        return _has_list;
    }
    std::optional<std::vector<providers::ModelInfo>> models = providers::cached_models(source);
    _shown_source = source;
    _shown_generation = generation;
    _has_list = models.has_value();
    std::vector<providers::ModelInfo> offered;
    if (models) {
        // Embeddings, speech and image models are in an OpenAI list too; they cannot refine prose.
        std::copy_if(std::make_move_iterator(models->begin()), std::make_move_iterator(models->end()),
                     std::back_inserter(offered), providers::chat_model);
    }
    _fill(std::move(offered));
    return _has_list;
}

void ModelCompleter::_fill(std::vector<providers::ModelInfo> models) {
    // Rebuilding the rows of an open popup would lose the writer's place in it.
    if (models == _shown) {
        return;
    }
    _shown = std::move(models);
    _rows->clear();
    if (_shown.empty()) {
        return;
    }
    _style_popup();
    QAbstractItemView* popup = _completer->popup();
    const QFontMetrics metrics(popup->font());
    int widest = 0;
    QList<QStandardItem*> items;
    items.reserve(static_cast<qsizetype>(_shown.size()));
    for (const providers::ModelInfo& model : _shown) {
        const QString text = row_text(model);
        widest = std::max(widest, metrics.horizontalAdvance(text));
        auto* item = new QStandardItem(text);
        item->setData(QString::fromStdString(model.id), ID_ROLE);
        item->setEditable(false);
        items.append(item);
    }
    _rows->invisibleRootItem()->appendRows(items);
    // The popup takes the entry's width unless a row needs more, so that a retirement date is not cut off.
    popup->setMinimumWidth(std::min(widest + POPUP_SPARE_WIDTH, _entry->screen()->availableGeometry().width()));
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
}

void ModelCompleter::_start_fetch(const providers::ModelSource& source) {
    // The worker owns copies of what it uses. Its outcome comes back through the queue, which this completer
    // closes as it goes, so that a late outcome finds nothing to reach.
    auto work = [lists = _lists, source, self = this] {
        bool got_list = false;
        try {
            got_list = providers::fetch_models(source).has_value();
        } catch (...) {
        }
        try {
            lists->post([self, source, got_list] { self->_on_fetched(source, got_list); });
        } catch (...) {
        }
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
    }
}

void ModelCompleter::_on_fetched(const providers::ModelSource& source, bool got_list) {
    // A list for a source that the writer has left waits in the directory for the next edit that wants it.
    if (same_source(source, _source()) && _take_list(source) && _typed && _entry->hasFocus() &&
        !_entry->get_value().isEmpty()) {
        _completer->setCompletionPrefix(_entry->text());
        _completer->complete();
    }
    Q_EMIT fetch_ended(got_list);
}

} // namespace stovrin
