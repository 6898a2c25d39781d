#include "widgets/accessible_text.h"

#include "widgets/card.h"
#include "widgets/dark_selector.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/status_line.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace stovrin::widgets {
namespace {

// A FlatEntry as assistive technology should see it. The entry holds its placeholder as real text, which Qt's own
// line-edit interface would hand out as the value; here the entry reads empty while the placeholder shows, the
// placeholder is the description (Qt 6.4 exposes no placeholder attribute over AT-SPI), and a masked value reads
// as its mask characters, as Qt's line edits do.
class AccessibleFlatEntry final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit AccessibleFlatEntry(FlatEntry* entry) : QAccessibleWidget(entry, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (entry()->_swapping_placeholder &&
            (type == QAccessible::TextInterface || type == QAccessible::EditableTextInterface)) {
            return nullptr;
        }
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Value:
            return shown_value();
        case QAccessible::Description: {
            const QString own = entry()->accessibleDescription();
            return own.isEmpty() ? entry()->placeholder : own;
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }

    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value) {
            entry()->set_value(text);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !entry()->isReadOnly();
        state.readOnly = entry()->isReadOnly();
        state.selectableText = true;
        if (entry()->echoMode() != QLineEdit::Normal) {
            state.passwordEdit = true;
        }
        return state;
    }

    // QAccessibleTextInterface

    void selection(int selection_index, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = 0;
        if (selection_index == 0 && selectionCount() == 1) {
            *start_offset = entry()->selectionStart();
            *end_offset = entry()->selectionEnd();
        }
    }

    int selectionCount() const override { return placeholder_shows() || !entry()->hasSelectedText() ? 0 : 1; }

    void addSelection(int start_offset, int end_offset) override { setSelection(0, start_offset, end_offset); }

    void removeSelection(int selection_index) override {
        if (selection_index == 0) {
            entry()->deselect();
        }
    }

    void setSelection(int selection_index, int start_offset, int end_offset) override {
        if (selection_index == 0 && !placeholder_shows()) {
            entry()->setSelection(start_offset, end_offset - start_offset);
        }
    }

    int cursorPosition() const override { return placeholder_shows() ? 0 : entry()->cursorPosition(); }

    void setCursorPosition(int position) override {
        if (!placeholder_shows()) {
            entry()->setCursorPosition(position);
        }
    }

    QString text(int start_offset, int end_offset) const override {
        return shown_value().mid(start_offset, end_offset - start_offset);
    }

    int characterCount() const override { return static_cast<int>(shown_value().size()); }

    // The cursor rectangle is the only one QLineEdit gives out; other characters are placed from it by their
    // advances, which holds however far the text has scrolled.
    QRect characterRect(int offset) const override {
        const QString shown = shown_value();
        if (offset < 0 || offset >= shown.size()) {
            return {};
        }
        const QFontMetrics metrics(entry()->font());
        const QRect at_cursor = entry()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int cursor = entry()->cursorPosition();
        // QLineEdit's cursor rectangle starts 5 px to the left of the caret.
        const int x = at_cursor.x() + 5 + metrics.horizontalAdvance(shown.left(offset)) -
                      metrics.horizontalAdvance(shown.left(cursor));
        const QRect local(x, at_cursor.y(), metrics.horizontalAdvance(shown.mid(offset, 1)), at_cursor.height());
        return {entry()->mapToGlobal(local.topLeft()), local.size()};
    }

    int offsetAtPoint(const QPoint& point) const override {
        return placeholder_shows() ? -1 : entry()->cursorPositionAt(entry()->mapFromGlobal(point));
    }

    void scrollToSubstring(int start_index, int) override { setCursorPosition(start_index); }

    QString attributes(int, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = characterCount();
        return {};
    }

    // QAccessibleEditableTextInterface: an edit of the value, never of the placeholder.

    void deleteText(int start_offset, int end_offset) override { replaceText(start_offset, end_offset, {}); }

    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }

    void replaceText(int start_offset, int end_offset, const QString& text) override {
        if (entry()->isReadOnly()) {
            return;
        }
        const QString value = entry()->get_value();
        const int start = std::clamp(start_offset, 0, static_cast<int>(value.size()));
        const int end = std::clamp(end_offset, start, static_cast<int>(value.size()));
        if (placeholder_shows()) {
            entry()->set_value(value.left(start) + text + value.mid(end));
            return;
        }
        entry()->setSelection(start, end - start);
        entry()->insert(text);
    }

private:
    FlatEntry* entry() const { return static_cast<FlatEntry*>(widget()); }
    bool placeholder_shows() const { return entry()->_showing_placeholder; }

    QString shown_value() const {
        if (placeholder_shows()) {
            return {};
        }
        return entry()->echoMode() == QLineEdit::Normal ? entry()->text() : entry()->displayText();
    }
};

// A ProseEdit as assistive technology should read it: its text as the writer holds it (ProseEdit::text), with offsets
// into that text. Qt's own interface of a plain text area counts in document positions and reads the document's
// block breaks, so the soft breaks of a long block would read as line breaks that the text does not hold, and every
// offset after one would be off by one more. Lines are the lines laid out, which end at a soft break too.
class AccessibleProseEdit final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit AccessibleProseEdit(ProseEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value && !edit()->isReadOnly()) {
            edit()->set_text(text);
            return;
        }
        QAccessibleWidget::setText(t, text);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface

    void selection(int selection_index, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = 0;
        const QTextCursor cursor = edit()->textCursor();
        if (selection_index == 0 && cursor.hasSelection()) {
            *start_offset = offset_at(cursor.selectionStart());
            *end_offset = offset_at(cursor.selectionEnd());
        }
    }

    int selectionCount() const override { return edit()->textCursor().hasSelection() ? 1 : 0; }

    void addSelection(int start_offset, int end_offset) override { setSelection(0, start_offset, end_offset); }

    void removeSelection(int selection_index) override {
        if (selection_index == 0) {
            QTextCursor cursor = edit()->textCursor();
            cursor.clearSelection();
            edit()->setTextCursor(cursor);
        }
    }

    void setSelection(int selection_index, int start_offset, int end_offset) override {
        if (selection_index != 0) {
            return;
        }
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(position_at(start_offset));
        cursor.setPosition(position_at(end_offset), QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
    }

    int cursorPosition() const override { return offset_at(edit()->textCursor().position()); }

    void setCursorPosition(int position) override {
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(position_at(position));
        edit()->setTextCursor(cursor);
    }

    QString text(int start_offset, int end_offset) const override {
        if (end_offset <= start_offset) {
            return {};
        }
        // Positions that take in the whole of the offsets asked for, then the offsets alone: a CR LF is one position.
        const int from = position_at(start_offset);
        int to = position_at(end_offset);
        if (offset_at(to) < end_offset) {
            ++to;
        }
        return SoftBreakLayout::text(*document(), from, to)
            .mid(start_offset - offset_at(from), end_offset - start_offset);
    }

    int characterCount() const override { return offset_at(document()->characterCount() - 1); }

    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) {
            return {};
        }
        QTextCursor cursor(document());
        cursor.setPosition(position_at(offset));
        const QRect at = edit()->cursorRect(cursor);
        int width = edit()->fontMetrics().averageCharWidth();
        if (!cursor.atBlockEnd()) {
            cursor.movePosition(QTextCursor::NextCharacter);
            const QRect next = edit()->cursorRect(cursor);
            if (next.top() == at.top() && next.left() > at.left()) {
                width = next.left() - at.left();
            }
        }
        return {edit()->viewport()->mapToGlobal(at.topLeft()), QSize(width, at.height())};
    }

    // The character under the point: Qt gives the nearest place between characters, which may be after it.
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = edit()->viewport()->mapFromGlobal(point);
        QTextCursor cursor = edit()->cursorForPosition(local);
        if (!cursor.atBlockStart()) {
            const QRect at = edit()->cursorRect(cursor);
            if (at.left() > local.x() && at.top() <= local.y() && local.y() <= at.bottom()) {
                cursor.movePosition(QTextCursor::PreviousCharacter);
            }
        }
        return offset_at(cursor.position());
    }

    void scrollToSubstring(int start_index, int) override {
        setCursorPosition(start_index);
        edit()->ensureCursorVisible();
    }

    QString attributes(int, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = characterCount();
        return {};
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start_offset,
                             int* end_offset) const override {
        if (type != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textBeforeOffset(offset, type, start_offset, end_offset);
        }
        const auto [from, to] = line_at(offset);
        if (from == 0) {
            *start_offset = *end_offset = 0;
            return {};
        }
        return line(from - 1, start_offset, end_offset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start_offset,
                            int* end_offset) const override {
        if (type != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAfterOffset(offset, type, start_offset, end_offset);
        }
        const auto [from, to] = line_at(offset);
        if (to >= characterCount()) {
            *start_offset = *end_offset = characterCount();
            return {};
        }
        return line(to, start_offset, end_offset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start_offset,
                         int* end_offset) const override {
        if (type != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAtOffset(offset, type, start_offset, end_offset);
        }
        return line(offset, start_offset, end_offset);
    }

    // QAccessibleEditableTextInterface

    void deleteText(int start_offset, int end_offset) override { replaceText(start_offset, end_offset, {}); }

    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }

    void replaceText(int start_offset, int end_offset, const QString& text) override {
        if (edit()->isReadOnly()) {
            return;
        }
        QTextCursor cursor(document());
        cursor.setPosition(position_at(start_offset));
        cursor.setPosition(position_at(std::max(start_offset, end_offset)), QTextCursor::KeepAnchor);
        static_cast<SoftBreakLayout*>(document()->documentLayout())->insert_text(cursor, text);
    }

    // Qt's text events of the pane in the offsets and characters of its text, as `pass_on` takes them; none while the
    // layout only cuts a block, which leaves the text as it was. Qt tells where a change starts and what it put in
    // as document positions, and what it took out only by its number of positions, soft breaks and all: that number
    // is taken from the text's lengths before and after the change.
    template <typename PassOn> void tell(QAccessibleEvent* event, PassOn&& pass_on) {
        const QAccessible::Event type = event->type();
        if (static_cast<const SoftBreakLayout*>(document()->documentLayout())->reshaping()) {
            return;
        }
        const int count = characterCount();
        const int before = _count < 0 ? -1 : _count;
        _count = count;
        const auto& told = *static_cast<QAccessibleTextCursorEvent*>(event);
        int position = -1;
        QString inserted;
        qsizetype removed_positions = 0;
        if (type == QAccessible::TextInserted) {
            const auto& insert = static_cast<const QAccessibleTextInsertEvent&>(*event);
            position = insert.changePosition();
            inserted = SoftBreakLayout::text(*document(), position, position + int(insert.textInserted().size()));
        } else if (type == QAccessible::TextRemoved) {
            const auto& remove = static_cast<const QAccessibleTextRemoveEvent&>(*event);
            position = remove.changePosition();
            removed_positions = remove.textRemoved().size();
        } else {
            const auto& update = static_cast<const QAccessibleTextUpdateEvent&>(*event);
            position = update.changePosition();
            inserted = SoftBreakLayout::text(*document(), position, position + int(update.textInserted().size()));
            removed_positions = update.textRemoved().size();
        }
        const int at = offset_at(position);
        const qsizetype removed = before < 0 ? removed_positions : std::max(0, before - count + int(inserted.size()));
        const int cursor = told.cursorPosition() < 0 ? told.cursorPosition() : offset_at(told.cursorPosition());
        if (removed == 0 && inserted.isEmpty()) {
            return;
        }
        // Qt sends spaces for the text that a change took out, which it no longer has.
        if (removed == 0) {
            QAccessibleTextInsertEvent shown(edit(), at, inserted);
            shown.setCursorPosition(cursor);
            pass_on(&shown);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent shown(edit(), at, QString(removed, u' '));
            shown.setCursorPosition(cursor);
            pass_on(&shown);
        } else {
            QAccessibleTextUpdateEvent shown(edit(), at, QString(removed, u' '), inserted);
            shown.setCursorPosition(cursor);
            pass_on(&shown);
        }
    }

private:
    ProseEdit* edit() const { return static_cast<ProseEdit*>(widget()); }
    QTextDocument* document() const { return edit()->document(); }
    int offset_at(int position) const { return int(SoftBreakLayout::offset_at(*document(), position)); }
    int position_at(int offset) const { return SoftBreakLayout::position_at(*document(), std::max(offset, 0)); }

    // The offsets of the laid-out line that holds `offset`, the line break that ends it taken in.
    std::pair<int, int> line_at(int offset) const {
        const int position = position_at(std::clamp(offset, 0, characterCount()));
        const QTextBlock block = document()->findBlock(position);
        if (!block.isValid()) {
            return {0, 0};
        }
        // A block that has not been laid out yet (out of view) is laid out now, as QTextCursor does for its moves.
        if (block.layout()->lineCount() == 0) {
            document()->documentLayout()->blockBoundingRect(block);
        }
        int from = block.position();
        int to = block.position() + block.length() - 1;
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        if (line.isValid()) {
            from = block.position() + line.textStart();
            to = std::min(to, block.position() + line.textStart() + line.textLength());
        }
        const bool last_line = to == block.position() + block.length() - 1;
        const int end = offset_at(to) + (last_line ? int(SoftBreakLayout::break_before(block.next()).size()) : 0);
        return {offset_at(from), end};
    }

    QString line(int offset, int* start_offset, int* end_offset) const {
        const auto [from, to] = line_at(offset);
        *start_offset = from;
        *end_offset = to;
        return text(from, to);
    }

    // The length of the text when the last text event was told, or -1 before the first.
    int _count = -1;
};

// The dark selector as Qt's own combo box interface shows it, with its shown text also readable as text. Orca reads
// a combo box's value from its selected item, which Qt 6.4 does not offer over AT-SPI, or else from its text; with
// neither it speaks the label and the role but not the choice. A stored name that the list lacks shows as the
// placeholder and reads as the value too.
class AccessibleSelector final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleSelector(QComboBox* selector) : QAccessibleWidget(selector, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return selector()->view() != nullptr ? 1 : 0; }

    QAccessibleInterface* child(int index) const override {
        return index == 0 && selector()->view() != nullptr ? QAccessible::queryAccessibleInterface(selector()->view())
                                                           : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == selector()->view() ? 0 : -1;
    }

    // On Linux a combo box is named by its choice, as Qt's own interface does; the label names it through the
    // labelled-by relation.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            return shown();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = selector()->view() != nullptr && selector()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString& action_name) override {
        if (action_name != showMenuAction() && action_name != pressAction()) {
            return;
        }
        if (selector()->view() != nullptr && selector()->view()->isVisible()) {
            selector()->hidePopup();
        } else {
            selector()->showPopup();
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // QAccessibleTextInterface: the shown text, read-only.

    void selection(int, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start_offset, int end_offset) const override {
        return shown().mid(start_offset, end_offset - start_offset);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start_offset, int* end_offset) const override {
        *start_offset = 0;
        *end_offset = characterCount();
        return {};
    }

private:
    QComboBox* selector() const { return static_cast<QComboBox*>(widget()); }

    QString shown() const {
        return selector()->currentIndex() < 0 ? selector()->placeholderText() : selector()->currentText();
    }
};

// The status line as a notification named by its status text. Its rich-text label would otherwise give a name
// rebuilt from HTML.
class AccessibleStatusLine final : public QAccessibleWidget {
public:
    explicit AccessibleStatusLine(StatusLine* line) : QAccessibleWidget(line, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? static_cast<StatusLine*>(widget())->status() : own;
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt's line control tells of each edit with the text that it changes, and Qt's AT-SPI bridge puts that text on the
// accessibility bus, where every program of the session can hear it: for a masked entry, the key itself. This
// update handler sends a masked FlatEntry's text events on with their text in the entry's mask character, one for
// each UTF-16 unit as in the shown text and at the same positions, so that what they tell of the entry adds up to
// what its interface reads. Every other event goes on as it came.
QAccessible::UpdateHandler next_update_handler = nullptr;

void pass_on(QAccessibleEvent* event) {
    if (next_update_handler != nullptr) {
        next_update_handler(event);
        return;
    }
    // QAccessible::updateAccessibility hands an event to the platform's bridge only while no handler is installed.
    // A table took its model change on the first pass, and the AT-SPI bridge ignores the event.
    if (event->type() == QAccessible::TableModelChanged) {
        return;
    }
    const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

QString masked(const QString& text, QChar mask) {
    return QString(text.size(), mask);
}

void mask_text_events(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    const bool text_event =
        type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated;
    if (text_event && qobject_cast<ProseEdit*>(event->object()) != nullptr) {
        if (auto* edit = dynamic_cast<AccessibleProseEdit*>(event->accessibleInterface())) {
            edit->tell(event, pass_on);
            return;
        }
    }
    auto* entry =
        type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated
            ? qobject_cast<FlatEntry*>(event->object())
            : nullptr;
    if (entry == nullptr || !entry->show_char) {
        pass_on(event);
        return;
    }
    const QChar mask = *entry->show_char;
    if (type == QAccessible::TextInserted) {
        const auto* told = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent shown(entry, told->changePosition(), masked(told->textInserted(), mask));
        shown.setCursorPosition(told->cursorPosition());
        pass_on(&shown);
    } else if (type == QAccessible::TextRemoved) {
        const auto* told = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent shown(entry, told->changePosition(), masked(told->textRemoved(), mask));
        shown.setCursorPosition(told->cursorPosition());
        pass_on(&shown);
    } else {
        const auto* told = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent shown(entry, told->changePosition(), masked(told->textRemoved(), mask),
                                         masked(told->textInserted(), mask));
        shown.setCursorPosition(told->cursorPosition());
        pass_on(&shown);
    }
}

void install_text_events_handler() {
    // QAccessible::updateAccessibility asks for the interface before it calls the update handler, so the handler is
    // in place for the first event of the first entry or text pane.
    static const bool installed = [] {
        next_update_handler = QAccessible::installUpdateHandler(mask_text_events);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

QAccessibleInterface* text_accessibility(const QString&, QObject* object) {
    if (auto* entry = qobject_cast<FlatEntry*>(object)) {
        install_text_events_handler();
        return new AccessibleFlatEntry(entry);
    }
    if (auto* edit = qobject_cast<ProseEdit*>(object)) {
        install_text_events_handler();
        return new AccessibleProseEdit(edit);
    }
    if (auto* selector = qobject_cast<QComboBox*>(object);
        selector != nullptr && !selector->isEditable() && has_dark_selector_look(selector)) {
        return new AccessibleSelector(selector);
    }
    if (auto* line = qobject_cast<StatusLine*>(object)) {
        return new AccessibleStatusLine(line);
    }
    // Qt gives a QFrame the border role, which AT-SPI calls a frame; screen readers take a frame for a top-level
    // window and ignore the focus inside one that is not active.
    if (auto* card = qobject_cast<Card*>(object)) {
        return new QAccessibleWidget(card, QAccessible::Grouping);
    }
    return nullptr;
}

} // namespace stovrin::widgets
