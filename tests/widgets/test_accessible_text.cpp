// The dark look's text controls as assistive technology reads them: a FlatEntry never hands out its placeholder
// as text and keeps the placeholder's swaps out of the text events that reach the AT-SPI bridge, a masked entry's
// text events carry its mask character where Qt would send the value, a dark selector's choice reads as its text,
// the status line is a notification announced on each change while it shows, a card is a grouping, and Ctrl+Tab
// leaves a ProseEdit where Tab types a tab.
#include "support/accessibility_session.h"
#include "support/pane_look.h"
#include "widgets/accessible_button.h"
#include "widgets/card.h"
#include "widgets/dark_selector.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/status_line.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace stovrin;
using namespace stovrin::widgets;
using stovrin::widgets::FlatEntry;

namespace {

const QString PLACEHOLDER = u"sk-... or your key here"_s;
const QChar BULLET(0x2022);

// What the accessibility update handler saw, while a test listens.
struct Heard {
    QAccessible::Event type;
    QObject* object;
    bool text_interface; // whether the sender offered a text interface when the event went out
    QString text;        // the text an event carries: inserted, removed or the new text; or the sender's name
    int position = -1;   // where a text event's change starts
    QString removed{};   // a text event's removed and inserted text
    QString inserted{};
};

QList<Heard> heard;

void listen(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    Heard h{event->type(), event->object(), iface != nullptr && iface->textInterface() != nullptr, {}};
    switch (event->type()) {
    case QAccessible::TextInserted:
        h.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        h.position = static_cast<QAccessibleTextInsertEvent*>(event)->changePosition();
        h.inserted = h.text;
        break;
    case QAccessible::TextRemoved:
        h.text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
        h.position = static_cast<QAccessibleTextRemoveEvent*>(event)->changePosition();
        h.removed = h.text;
        break;
    case QAccessible::TextUpdated:
        h.text = static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved() + u'|' +
                 static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
        h.position = static_cast<QAccessibleTextUpdateEvent*>(event)->changePosition();
        h.removed = static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved();
        h.inserted = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
        break;
    default:
        h.text = iface != nullptr ? iface->text(QAccessible::Name) : QString();
        break;
    }
    heard << h;
}

// An active window holding the entry under test and a plain line edit to take the focus away from it.
struct EntryWindow {
    QWidget widget;
    FlatEntry* entry;
    QLineEdit* elsewhere;

    explicit EntryWindow(bool masked) {
        auto* layout = new QVBoxLayout(&widget);
        entry = new FlatEntry(&widget, PLACEHOLDER, masked ? std::optional<QChar>(QChar(0x2022)) : std::nullopt);
        elsewhere = new QLineEdit(&widget);
        layout->addWidget(entry);
        layout->addWidget(elsewhere);
        elsewhere->setFocus();
        widget.show();
        widget.activateWindow();
    }

    QAccessibleInterface* iface() const { return QAccessible::queryAccessibleInterface(entry); }

    // What the entry reads as through its text interface.
    QString read() const {
        QAccessibleTextInterface* t = iface()->textInterface();
        return t != nullptr ? t->text(0, t->characterCount()) : QString();
    }
};

// A text change as Qt's AT-SPI bridge tells it on the bus, where a listener hears "object:text-changed:delete" or
// ":insert" with the position and the text: only while the sender offers a text interface, and an update as a
// deletion followed by an insertion.
struct Told {
    bool insert;
    int position;
    QString text;

    QString line() const { return (insert ? u"insert@"_s : u"delete@"_s) + QString::number(position) + u':' + text; }
};

QList<Told> told_of(const QObject* object) {
    QList<Told> told;
    for (const Heard& h : std::as_const(heard)) {
        if (h.object != object || !h.text_interface) {
            continue;
        }
        if (!h.removed.isEmpty()) {
            told << Told{false, h.position, h.removed};
        }
        if (!h.inserted.isEmpty()) {
            told << Told{true, h.position, h.inserted};
        }
    }
    return told;
}

} // namespace

class TestAccessibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        widgets::install_accessibility();
        // The bridge comes up once it has reached the accessibility bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        // Before the first entry's interface exists: the entries' update handler goes in front of this one, which
        // then hears what that handler passes on, as Qt's bridge would.
        QAccessible::installUpdateHandler(listen);
    }

    void init() { heard.clear(); }

    // Steps as in the entry's own tests: "in"/"out" move the focus, "type:x" types, "set:x" calls set_value.
    void entry_reads_its_value_never_its_placeholder_data() {
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("password");

        QTest::newRow("placeholder showing") << false << QStringList{} << QString() << false;
        QTest::newRow("masked, placeholder showing") << true << QStringList{} << QString() << false;
        QTest::newRow("focused, empty") << false << QStringList{u"in"_s} << QString() << false;
        QTest::newRow("masked, focused, empty") << true << QStringList{u"in"_s} << QString() << true;
        QTest::newRow("typed value") << false << QStringList{u"in"_s, u"type:abc"_s, u"out"_s} << u"abc"_s << false;
        QTest::newRow("masked value reads as its mask")
            << true << QStringList{u"set:abc"_s} << QString(3, QChar(0x2022)) << true;
        QTest::newRow("value equal to the placeholder")
            << false << QStringList{u"set:"_s + PLACEHOLDER} << PLACEHOLDER << false;
        QTest::newRow("emptied by the program") << false << QStringList{u"set:abc"_s, u"set:"_s} << QString() << false;
    }

    void entry_reads_its_value_never_its_placeholder() {
        QFETCH(bool, masked);
        QFETCH(QStringList, steps);
        QFETCH(QString, text);
        QFETCH(bool, password);
        EntryWindow w(masked);
        QVERIFY(QTest::qWaitForWindowActive(&w.widget));
        for (const QString& step : steps) {
            if (step == u"in"_s) {
                w.entry->setFocus();
            } else if (step == u"out"_s) {
                w.elsewhere->setFocus();
            } else if (step.startsWith(u"type:"_s)) {
                QTest::keyClicks(w.entry, step.mid(5));
            } else if (step.startsWith(u"set:"_s)) {
                w.entry->set_value(step.mid(4));
            }
        }
        QAccessibleInterface* iface = w.iface();
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Value), text);
        QAccessibleTextInterface* t = iface->textInterface();
        QVERIFY(t != nullptr);
        QCOMPARE(t->characterCount(), text.size());
        QCOMPARE(t->text(0, t->characterCount()), text);
        QCOMPARE(iface->text(QAccessible::Description), PLACEHOLDER);
        QCOMPARE(iface->state().passwordEdit, password);
        QVERIFY(iface->state().editable);
    }

    // Typing through the editable-text interface into an entry that shows its placeholder starts a value from
    // empty, as typing on the keyboard does.
    void entry_edited_through_the_interface() {
        EntryWindow w(false);
        QAccessibleEditableTextInterface* edit = w.iface()->editableTextInterface();
        QVERIFY(edit != nullptr);
        edit->insertText(0, u"abc"_s);
        QCOMPARE(w.entry->get_value(), u"abc"_s);
        edit->replaceText(1, 2, u"X"_s);
        QCOMPARE(w.entry->get_value(), u"aXc"_s);
        edit->deleteText(0, 3);
        QCOMPARE(w.entry->get_value(), QString());
    }

    // The placeholder going in and out is no edit: every text event that carries it goes out while the entry
    // offers no text interface, which the AT-SPI bridge takes as its cue to drop the event. Typed text still
    // reaches it.
    void placeholder_swaps_stay_out_of_text_events_data() {
        QTest::addColumn<bool>("masked");
        QTest::newRow("plain") << false;
        QTest::newRow("masked") << true;
    }

    void placeholder_swaps_stay_out_of_text_events() {
        QFETCH(bool, masked);
        EntryWindow w(masked);
        QVERIFY(QTest::qWaitForWindowActive(&w.widget));
        heard.clear();
        w.entry->setFocus();
        QTest::keyClicks(w.entry, u"k"_s);
        w.entry->set_value(QString());
        w.elsewhere->setFocus();
        w.entry->set_value(u"v"_s);

        QStringList with_placeholder;
        bool typed_heard = false;
        for (const Heard& h : std::as_const(heard)) {
            if (h.object != w.entry) {
                continue;
            }
            const bool text_event = h.type == QAccessible::TextInserted || h.type == QAccessible::TextRemoved ||
                                    h.type == QAccessible::TextUpdated || h.type == QAccessible::TextCaretMoved;
            if (text_event && h.text_interface && h.text.contains(PLACEHOLDER)) {
                with_placeholder << h.text;
            }
            // Qt does not say what it tells of a masked entry's typing; that it tells is enough here.
            typed_heard = typed_heard || (h.type == QAccessible::TextInserted && h.text_interface &&
                                          (masked ? !h.text.contains(PLACEHOLDER) : h.text == u"k"_s));
        }
        QCOMPARE(with_placeholder, QStringList{});
        QVERIFY(typed_heard);
    }

    // Every way a key goes into or out of the entry, as a listener on the accessibility bus hears it. Each row gives
    // the value stored before listening ("" leaves the placeholder), the steps ("in" moves the focus into the
    // entry, "type:x" types, "paste:x" pastes x from the clipboard with Ctrl+V, "key:..." presses select-all,
    // home, backspace or delete, "set:x" calls set_value as a provider switch does) and what is told, in the real
    // text: a plain entry tells exactly that, a masked one the mask character for each UTF-16 unit of it, as its
    // shown text has. Either way the told changes, applied to what the entry read before, give what it reads after.
    void text_events_tell_what_the_entry_shows_data() {
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("told");

        struct Row {
            const char* name;
            QString stored;
            QStringList steps;
            QStringList told;
        };
        const QString key = u"sk-stored"_s;
        const Row rows[] = {
            {"typed",
             {},
             {u"in"_s, u"type:sk-1"_s},
             {u"insert@0:s"_s, u"insert@1:k"_s, u"insert@2:-"_s, u"insert@3:1"_s}},
            {"pasted", {}, {u"in"_s, u"paste:sk-pasted-42"_s}, {u"insert@0:sk-pasted-42"_s}},
            {"pasted, a character outside the BMP",
             {},
             {u"in"_s, u"paste:k\U0001F511y"_s},
             {u"insert@0:k\U0001F511y"_s}},
            {"typed at the end of a stored key", key, {u"in"_s, u"type:9"_s}, {u"insert@9:9"_s}},
            {"selected and typed over",
             key,
             {u"in"_s, u"key:select-all"_s, u"type:n"_s},
             {u"delete@0:sk-stored"_s, u"insert@0:n"_s}},
            {"selected and pasted over",
             key,
             {u"in"_s, u"key:select-all"_s, u"paste:sk-new-key"_s},
             {u"delete@0:sk-stored"_s, u"insert@0:sk-new-key"_s}},
            {"selected and cleared",
             key,
             {u"in"_s, u"key:select-all"_s, u"key:backspace"_s},
             {u"delete@0:sk-stored"_s}},
            {"one character deleted", key, {u"in"_s, u"key:home"_s, u"key:delete"_s}, {u"delete@0:s"_s}},
            {"set over a stored key",
             key,
             {u"set:sk-other-provider"_s},
             {u"delete@0:sk-stored"_s, u"insert@0:sk-other-provider"_s}},
            {"set while the placeholder shows", {}, {u"set:sk-other-provider"_s}, {u"insert@0:sk-other-provider"_s}},
            {"set empty", key, {u"set:"_s}, {u"delete@0:sk-stored"_s}},
        };
        for (const Row& row : rows) {
            for (const bool masked : {false, true}) {
                QStringList told = row.told;
                if (masked) {
                    for (QString& line : told) {
                        const qsizetype text = line.indexOf(u':') + 1;
                        line = line.left(text) + QString(line.size() - text, BULLET);
                    }
                }
                QTest::addRow("%s, %s", masked ? "masked" : "plain", row.name)
                    << masked << row.stored << row.steps << told;
            }
        }
    }

    void text_events_tell_what_the_entry_shows() {
        QFETCH(bool, masked);
        QFETCH(QString, stored);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);
        EntryWindow w(masked);
        QVERIFY(QTest::qWaitForWindowActive(&w.widget));
        if (!stored.isEmpty()) {
            w.entry->set_value(stored);
        }
        const QString before = w.read();
        heard.clear();
        for (const QString& step : steps) {
            if (step == u"in"_s) {
                w.entry->setFocus();
                QTRY_VERIFY(w.entry->hasFocus());
            } else if (step.startsWith(u"type:"_s)) {
                QTest::keyClicks(w.entry, step.mid(5));
            } else if (step.startsWith(u"paste:"_s)) {
                QGuiApplication::clipboard()->setText(step.mid(6));
                QTest::keyClick(w.entry, Qt::Key_V, Qt::ControlModifier);
            } else if (step == u"key:select-all"_s) {
                QTest::keyClick(w.entry, Qt::Key_A, Qt::ControlModifier);
            } else if (step == u"key:home"_s) {
                QTest::keyClick(w.entry, Qt::Key_Home);
            } else if (step == u"key:backspace"_s) {
                QTest::keyClick(w.entry, Qt::Key_Backspace);
            } else if (step == u"key:delete"_s) {
                QTest::keyClick(w.entry, Qt::Key_Delete);
            } else if (step.startsWith(u"set:"_s)) {
                w.entry->set_value(step.mid(4));
            } else {
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
        }

        const QList<Told> changes = told_of(w.entry);
        QStringList lines;
        for (const Told& change : changes) {
            lines << change.line();
        }
        QCOMPARE(lines, told);

        // A listener that keeps the entry's text from the events stays in step with what the entry reads.
        QString kept = before;
        for (const Told& change : changes) {
            QVERIFY(change.position >= 0 && change.position <= kept.size());
            if (change.insert) {
                kept.insert(change.position, change.text);
            } else {
                QCOMPARE(kept.mid(change.position, change.text.size()), change.text);
                kept.remove(change.position, change.text.size());
            }
        }
        QCOMPARE(kept, w.read());
        if (masked) {
            QCOMPARE(w.read(), QString(w.entry->get_value().size(), BULLET));
        }
    }

    // The selector's choice is its name, its value and its text; a stored name missing from the list shows as the
    // placeholder and reads the same way.
    void selector_reads_its_choice_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an item") << 1 << u"OpenAI (GPT)"_s;
        QTest::newRow("no item, the placeholder") << -1 << u"Gone Provider"_s;
    }

    void selector_reads_its_choice() {
        QFETCH(int, index);
        QFETCH(QString, shown);
        QWidget window;
        auto* selector = new QComboBox(&window);
        widgets::apply_dark_selector_look(selector);
        selector->addItems({u"Anthropic (Claude)"_s, u"OpenAI (GPT)"_s});
        selector->setPlaceholderText(u"Gone Provider"_s);
        selector->setCurrentIndex(index);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(selector);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Name), shown);
        QCOMPARE(iface->text(QAccessible::Value), shown);
        QAccessibleTextInterface* t = iface->textInterface();
        QVERIFY(t != nullptr);
        QCOMPARE(t->text(0, t->characterCount()), shown);
        QCOMPARE(iface->childCount(), 1);
        QCOMPARE(iface->child(0)->object(), static_cast<QObject*>(selector->view()));
        QVERIFY(iface->state().expandable);
    }

    // Only the dark selectors: a plain combo box elsewhere (a file dialog's) keeps Qt's own interface.
    void plain_combo_box_keeps_qt_interface() {
        QWidget window;
        auto* plain = new QComboBox(&window);
        plain->addItem(u"one"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(plain)->textInterface(), nullptr);
    }

    // Each status shown while the line is on screen goes out as the notification showing, named by the status.
    void status_line_announces_each_status() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* line = new widgets::StatusLine(&window);
        layout->addWidget(line);
        line->show_status(u"Ready"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(QAccessible::queryAccessibleInterface(line)->role(), QAccessible::Notification);

        heard.clear();
        const QStringList statuses{u"\u23F3  Refining your prose\u2026"_s, u"\u2705  Done \u2014 prose refined!"_s,
                                   u"\u2705  Done \u2014 prose refined!"_s};
        for (const QString& status : statuses) {
            line->show_status(status);
        }
        QStringList announced;
        for (const Heard& h : std::as_const(heard)) {
            if (h.object == line && h.type == QAccessible::ObjectShow) {
                announced << h.text;
            }
        }
        QCOMPARE(announced, statuses);
        QCOMPARE(line->status(), statuses.last());
    }

    void status_line_off_screen_is_silent() {
        widgets::StatusLine line(nullptr);
        heard.clear();
        line.show_status(u"Ready"_s);
        for (const Heard& h : std::as_const(heard)) {
            QVERIFY(h.type != QAccessible::ObjectShow);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(&line)->text(QAccessible::Name), u"Ready"_s);
    }

    // A card is a grouping: as a frame (Qt's role for a QFrame) screen readers took it for a window.
    void card_is_a_grouping() {
        widgets::Card card(nullptr);
        QCOMPARE(QAccessible::queryAccessibleInterface(&card)->role(), QAccessible::Grouping);
    }

    // A paragraph long enough to be laid out in pieces reads as its text: the soft breaks between the pieces are no
    // characters, so the count, the text, the caret, the selection and the text at an offset are the text's own.
    void prose_edit_reads_as_its_text() {
        QString text;
        for (int word = 0; text.size() < 12000; ++word) {
            text += QStringLiteral("w%1 ").arg(word, 4, 10, QChar(u'0'));
        }
        text.truncate(12000);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* area = new ProseEdit(&window, stovrin::test::pane_look());
        layout->addWidget(area);
        window.resize(480, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        area->set_text(text);
        QTextDocument& document = *area->document();
        QVERIFY(document.blockCount() > 1); // laid out in pieces
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
        QVERIFY(iface != nullptr);
        QAccessibleTextInterface* reader = iface->textInterface();
        QVERIFY(reader != nullptr);
        QCOMPARE(reader->characterCount(), 12000);
        QVERIFY(reader->text(0, 12000) == text);
        QVERIFY(iface->text(QAccessible::Value) == text);

        // The caret at the start of the second piece, which is where the first soft break is in the text.
        const QTextBlock piece = document.begin().next();
        const int at = piece.position() - 1;
        QTextCursor cursor(&document);
        cursor.setPosition(piece.position());
        area->setTextCursor(cursor);
        QCOMPARE(reader->cursorPosition(), at);
        reader->setCursorPosition(at + 3);
        QCOMPARE(area->textCursor().position(), piece.position() + 3);
        QCOMPARE(reader->cursorPosition(), at + 3);

        // A selection across the break.
        cursor.setPosition(piece.position() - 5);
        cursor.setPosition(piece.position() + 4, QTextCursor::KeepAnchor);
        area->setTextCursor(cursor);
        int start = -1;
        int end = -1;
        QCOMPARE(reader->selectionCount(), 1);
        reader->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(at - 4, at + 4));
        reader->setSelection(0, at - 10, at + 10);
        QCOMPARE(area->textCursor().selectionStart(), piece.position() - 11);
        QCOMPARE(area->textCursor().selectionEnd(), piece.position() + 10);

        // The text at the break, by character, word and line.
        const auto at_offset = [&](QAccessible::TextBoundaryType type, int offset) {
            int from = -1;
            int to = -1;
            const QString found = reader->textAtOffset(offset, type, &from, &to);
            return std::tuple(found, from, to);
        };
        QCOMPARE(at_offset(QAccessible::CharBoundary, at), std::tuple(text.mid(at, 1), at, at + 1));
        const qsizetype word_end = text.indexOf(u' ', at);
        QCOMPARE(at_offset(QAccessible::WordBoundary, at + 1),
                 std::tuple(text.mid(at, word_end - at), at, int(word_end)));
        const auto [line, line_from, line_to] = at_offset(QAccessible::LineBoundary, at);
        QCOMPARE(line_from, at);
        QVERIFY(line_to > at);
        QCOMPARE(line, text.mid(at, line_to - at));
        int before_from = -1;
        int before_to = -1;
        const QString before = reader->textBeforeOffset(at, QAccessible::LineBoundary, &before_from, &before_to);
        QCOMPARE(before_to, at);
        QCOMPARE(before, text.mid(before_from, at - before_from));
        int after_from = -1;
        int after_to = -1;
        const QString after = reader->textAfterOffset(at - 1, QAccessible::LineBoundary, &after_from, &after_to);
        QCOMPARE(std::pair(after, after_from), std::pair(line, at));
        // The character at an offset is shown where the caret stands before it.
        const QRect box = reader->characterRect(at);
        QVERIFY(!box.isEmpty());
        QCOMPARE(reader->offsetAtPoint(box.center()), at);
    }

    // The text events of a long paragraph tell of its text: where a change starts and what it takes out and puts in,
    // in the text's offsets and characters, never a soft break; the layout's cutting of a block, which leaves the text
    // as it was, tells of nothing.
    void prose_edit_tells_its_changes_as_its_text() {
        QString text;
        for (int word = 0; text.size() < 12000; ++word) {
            text += QStringLiteral("w%1 ").arg(word, 4, 10, QChar(u'0'));
        }
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* area = new ProseEdit(&window, stovrin::test::pane_look());
        layout->addWidget(area);
        window.resize(480, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QAccessible::queryAccessibleInterface(area) != nullptr);
        const auto told = [area] {
            QList<Heard> events;
            for (const Heard& h : heard) {
                if (h.object == area && (h.type == QAccessible::TextInserted || h.type == QAccessible::TextRemoved ||
                                         h.type == QAccessible::TextUpdated)) {
                    events << h;
                }
            }
            return events;
        };

        area->set_text(text);
        QVERIFY(area->document()->blockCount() > 1); // cut
        QList<Heard> events = told();
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().position, 0);
        QVERIFY(events.last().inserted == text);
        for (const Heard& h : events) {
            QVERIFY(!h.inserted.contains(QChar::ParagraphSeparator));
        }

        // A selection across the first soft break deleted.
        const QTextBlock piece = area->document()->begin().next();
        const int at = piece.position() - 1;
        QTextCursor cursor(area->document());
        cursor.setPosition(piece.position() - 5);
        cursor.setPosition(piece.position() + 4, QTextCursor::KeepAnchor);
        area->setTextCursor(cursor);
        heard.clear();
        QTest::keyClick(area, Qt::Key_Delete);
        events = told();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].type, QAccessible::TextRemoved);
        QCOMPARE(events[0].position, at - 4);
        QCOMPARE(events[0].removed.size(), 8);

        // Typed after a soft break.
        const QTextBlock next = area->document()->begin().next();
        QVERIFY(SoftBreakLayout::after_soft_break(next));
        cursor.setPosition(next.position());
        area->setTextCursor(cursor);
        const int typed_at = int(SoftBreakLayout::offset_at(*area->document(), next.position()));
        heard.clear();
        QTest::keyClick(area, Qt::Key_X);
        events = told();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].type, QAccessible::TextInserted);
        QCOMPARE(events[0].position, typed_at);
        QCOMPARE(events[0].inserted, u"x"_s);
    }

    // Between two line edits: Tab types a tab into the text area, Ctrl+Tab and Ctrl+Shift+Tab move the focus
    // on and back.
    void prose_edit_lets_the_focus_go_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("text");
        QTest::newRow("Tab types a tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers() << u"area"_s << u"\t"_s;
        QTest::newRow("Shift+Tab moves back, as in Qt's text areas")
            << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"before"_s << QString();
        QTest::newRow("Ctrl+Tab moves on")
            << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier) << u"after"_s << QString();
        QTest::newRow("Ctrl+Shift+Tab moves back")
            << int(Qt::Key_Backtab) << (Qt::ControlModifier | Qt::ShiftModifier) << u"before"_s << QString();
        QTest::newRow("Ctrl+Shift+Tab as Tab with Shift")
            << int(Qt::Key_Tab) << (Qt::ControlModifier | Qt::ShiftModifier) << u"before"_s << QString();
    }

    void prose_edit_lets_the_focus_go() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, focus);
        QFETCH(QString, text);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QLineEdit(&window);
        before->setObjectName(u"before"_s);
        auto* area = new ProseEdit(&window, {.font = &Theme::FONT,
                                             .text = Theme::FG,
                                             .background = Theme::BG_INPUT,
                                             .lines = 3,
                                             .pad_x = 10,
                                             .pad_y = 8,
                                             .ring = true,
                                             .scrollbar = false});
        area->setObjectName(u"area"_s);
        auto* after = new QLineEdit(&window);
        after->setObjectName(u"after"_s);
        for (QWidget* w : {static_cast<QWidget*>(before), static_cast<QWidget*>(area), static_cast<QWidget*>(after)}) {
            layout->addWidget(w);
        }
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        area->setFocus();
        QTRY_VERIFY(area->hasFocus());
        QTest::keyClick(area, Qt::Key(key), modifiers);
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        QCOMPARE(area->text(), text);
    }
};

int main(int argc, char* argv[]) {
    TestAccessibleText test;
    return stovrin::test::exec_with_accessibility(test, argc, argv);
}
#include "test_accessible_text.moc"
