#include "app/model_completer.h"

#include "providers/provider_catalogue.h"
#include "settings/call_queue.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QStandardItemModel>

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

// A service that needs a key answers a request without one with a refusal, never with a list.
bool may_have_list(const providers::ModelSource& source) {
    return !source.api_key.empty() || !providers::needs_key(source.provider);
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
        .arg(Theme::name(Theme::BG_CARD), Theme::name(Theme::FG), Theme::name(Theme::BORDER),
             Theme::name(Theme::ACCENT), Theme::name(Theme::BG));
}

} // namespace

ModelCompleter::ModelCompleter(widgets::FlatEntry* entry, std::function<providers::ModelSource()> source,
                               QObject* parent)
    : QObject(parent), _entry(entry), _source(std::move(source)), _completer(new QCompleter(this)),
      _rows(new QStandardItemModel(_completer)), _lists(CallQueue::make()) {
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
    return QObject::eventFilter(watched, event);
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
    _fill(models ? std::move(*models) : std::vector<providers::ModelInfo>());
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
