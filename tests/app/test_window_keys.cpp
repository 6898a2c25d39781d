// The window's keys: each one does what a pointer press of its control does, from every place the keyboard focus
// can be; not while a modal dialog is up, nor a second time while a refinement runs; typing in the panes and
// entries goes on as before; and every control names its key to the pointer user and to assistive technology.
#include "app/style_catalogue.h"
#include "refine/refinement.h"
#include "support/local_server.h"
#include "support/window_fixture.h"
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace stovrin;
using stovrin::test::WindowFixture;
using stovrin::widgets::Theme;

namespace {

// The spot that holds the keyboard focus when a key is sent. KeyWindow::focus() turns each value
// into its widget, so a new value needs a case there and a row in the tests that go through the
// places.
enum class Place { InputPane, OutputPane, CustomInstruction, ModelEntry, ProviderSelector };

// Every KeyWindow puts this on the clipboard before a test acts, so a later copy shows as a change
// and a key that copies nothing can be told apart.
const QString UNTOUCHED = QStringLiteral("(clipboard untouched)");
const QString DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
// A refinement in parts shows this text with " part 2 of 4" or the like added, so comparing with
// the bare text fits only a refinement in one piece.
const QString REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");

// A reply of `text` in the form of the request's service.
test::Reply in_service_form(const test::Request& request, const std::string& text) {
    if (request.path == "/v1/messages") {
        return test::Reply::json("{\"type\":\"message\",\"content\":[{\"type\":\"text\",\"text\":\"" + text +
                                 "\"}],\"stop_reason\":\"end_turn\"}");
    }
    if (request.path == "/api/chat") {
        return test::Reply::json("{\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
                                 "\"},\"done\":true,\"done_reason\":\"stop\"}");
    }
    return test::Reply::json("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
                             "\"},\"finish_reason\":\"stop\"}]}");
}

// A file that cannot be opened gives "(no file)" instead of an empty string, so state() can tell
// "nothing was saved" from "an empty file was saved".
QString read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no file)");
}

// A window ready for every control to have an effect: text in both panes, a key for the provider, a file to
// load and a name to save under; the focus in `place`.
struct KeyWindow {
    WindowFixture f;
    // The counter is atomic because a send runs off the test's thread, and shared because the send
    // function keeps its own copy. Members are destroyed in reverse order, so this pointer goes
    // before `f`, and a send still under way then must not be left with a dead counter.
    std::shared_ptr<std::atomic<int>> sends = std::make_shared<std::atomic<int>>(0);

    // `send`, when given, is the chat call (the sends are counted either way).
    explicit KeyWindow(Place place, std::function<providers::ChatReply(const refine::RefinementRequest&)> send = {}) {
        if (place == Place::CustomInstruction) {
            f.write_config(R"({"style": "Custom"})");
        }
        f.send = [sends = sends, send = std::move(send)](const refine::RefinementRequest& request) {
            ++*sends;
            return send ? send(request) : stovrin::providers::ChatReply{"Refined by the model."};
        };
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        // A letter typed in the model entry asks the service for its list of models: here a port that refuses,
        // never the service itself.
        app.baseurl_entry->set_value(QString::fromStdString(test::LocalServer::refused_url()));
        app.input_text->set_text(QStringLiteral("Some prose to refine."));
        app.output_text->set_text(QStringLiteral("  Refined words.\n"));
        app.custom_prompt->set_text(QStringLiteral("Be brief."));
        const QString source = f.dir.filePath(QStringLiteral("draft.txt"));
        QFile file(source);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("Loaded from the file.");
        }
        f.next_open_name = source;
        f.next_save_name = f.dir.filePath(QStringLiteral("out.txt"));
        QApplication::clipboard()->setText(UNTOUCHED);
        focus_place = place;
        f.root.show();
        f.root.activateWindow();
        active = QTest::qWaitForWindowActive(&f.root);
        focus()->setFocus(Qt::OtherFocusReason);
    }

    // Whether the window is active with the focus in its place, as the keys need.
    bool ready() const { return active && focus()->hasFocus(); }

    StovrinApp& app() { return *f.app; }

    // The switch has no default, so a compiler that warns about unhandled values can point out a
    // new Place. The null at the end is reached only for a value outside the enumeration.
    QWidget* focus() const {
        StovrinApp& a = *f.app;
        switch (focus_place) {
        case Place::InputPane:
            return a.input_text;
        case Place::OutputPane:
            return a.output_text;
        case Place::CustomInstruction:
            return a.custom_prompt;
        case Place::ModelEntry:
            return a.model_entry;
        case Place::ProviderSelector:
            return a.provider_combo;
        }
        return nullptr;
    }

    // Finds a control by the words it shows, as a user would. The five fixed buttons are tried
    // first, and a name that none of them bears is taken for a style's.
    QWidget* control(const QString& name) const {
        StovrinApp& a = *f.app;
        for (widgets::FlatButton* button : {a.improve_btn, a.load_btn, a.save_btn, a.copy_btn, a.settings_toggle}) {
            if (button->text() == name) {
                return button;
            }
        }
        return a.style_buttons.at(name);
    }

    // Lets a refinement that has started come back.
    void settle() {
        // The disabled Improve button is the sign of a running refinement, so this goes on at once
        // when none was started. A timeout is recorded as a failure, but returns from this helper
        // only.
        QTRY_VERIFY_WITH_TIMEOUT(!f.app->improve_btn->is_disabled(), 10000);
        // When the button was enabled from the start, the wait above may not have run the event
        // loop for long, so events still queued by the click or key are delivered here before the
        // state is read.
        QCoreApplication::processEvents();
    }

    // What the user can see or find afterwards.
    QStringList state() const {
        StovrinApp& a = *f.app;
        return {QStringLiteral("status: ") + a.status_var,
                QStringLiteral("settings shown: ") + QString::number(a.settings_visible),
                QStringLiteral("style: ") + a.style_var,
                QStringLiteral("custom box shown: ") + QString::number(!a.custom_frame->isHidden()),
                QStringLiteral("input: ") + a.input_text->text(),
                QStringLiteral("output: ") + a.output_text->text(),
                QStringLiteral("custom: ") + a.custom_prompt->text(),
                QStringLiteral("model: ") + a.model_entry->get_value(),
                QStringLiteral("provider: ") + a.provider_var,
                QStringLiteral("dialogs: ") + QString::number(f.dialogs_opened),
                QStringLiteral("requests: ") + QString::number(sends->load()),
                QStringLiteral("clipboard: ") + QApplication::clipboard()->text(),
                QStringLiteral("saved: ") + read_file(f.next_save_name)};
    }

    Place focus_place = Place::InputPane;
    // A constructor cannot end a test function with a failed check, so the outcome of the wait is
    // kept here for ready() to report.
    bool active = false;
};

// One key and the control it stands for. `name` only labels the test row; `control` is the text
// that KeyWindow::control() looks up.
struct WindowKey {
    QByteArray name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString control;
};

QList<WindowKey> window_keys() {
    // Return and the keypad's Enter are different key codes in Qt, and the keypad adds a modifier
    // of its own, so Improve needs two rows.
    QList<WindowKey> keys{
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, QStringLiteral("Improve Prose")},
        {"Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, QStringLiteral("Improve Prose")},
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, QStringLiteral("Load")},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, QStringLiteral("Save")},
        {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("Copy")},
        {"Ctrl+Comma", Qt::Key_Comma, Qt::ControlModifier, QStringLiteral("Settings")}};
    // The styles take their digits from their order in STYLES: the first is Alt+1, the third
    // Qt::Key_0 + 3, which is Qt::Key_3. This holds for up to nine styles, as the code after
    // Qt::Key_9 is no digit.
    int digit = 1;
    for (const StyleEntry& style : STYLES) {
        keys.append(
            {"Alt+" + QByteArray::number(digit), Qt::Key_0 + digit, Qt::AltModifier, QString::fromUtf8(style.name)});
        ++digit;
    }
    return keys;
}

// The columns shared by two tests. Rows must supply their values in this order, and a test with a
// further column adds it after this call.
void key_columns() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("control");
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// The action that a flat button or a chip shows.
QAction* action_of(QWidget* control) {
    if (auto* button = qobject_cast<widgets::FlatButton*>(control)) {
        return button->action();
    }
    return qobject_cast<widgets::StyleChip*>(control)->action();
}

// Counts the presses of one key that reach a widget.
class KeySeen final : public QObject {
public:
    KeySeen(QWidget* widget, int key) : _key(key) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == _key) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int _key;
};

} // namespace

class TestWindowKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots, so the accessibility support is in place
    // before any window is built or asked for its interfaces.
    void initTestCase() { widgets::install_accessibility(); }

    void key_does_what_the_press_does_data() {
        key_columns();
        QTest::addColumn<Place>("place");
        const std::pair<const char*, Place> places[] = {{"input pane", Place::InputPane},
                                                        {"output pane", Place::OutputPane},
                                                        {"custom instruction", Place::CustomInstruction},
                                                        {"model entry", Place::ModelEntry},
                                                        {"provider selector", Place::ProviderSelector}};
        // Every key is paired with every place, so there are five rows for each key, such as
        // "Ctrl+O from the output pane".
        for (const WindowKey& key : window_keys()) {
            for (const auto& [place_name, place] : places) {
                QTest::addRow("%s from the %s", key.name.constData(), place_name)
                    << key.key << key.modifiers << key.control << place;
            }
        }
    }

    // The same window pressed with the pointer and by the key ends in the same state, and that state is not the
    // one it started from (but for choosing the style that is current already).
    void key_does_what_the_press_does() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, control);
        QFETCH(Place, place);

        KeyWindow pressed(place);
        QVERIFY(pressed.ready());
        const QStringList before = pressed.state();
        // Read before the click, which may change the current style. It can be true only for a
        // style's row, since the other controls bear no style's name.
        const bool already_current = pressed.app().style_var == control;
        QWidget* target = pressed.control(control);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
        pressed.settle();
        const QStringList by_pointer = pressed.state();
        // The first window stays alive to the end of the test, so it is hidden to let the second
        // become the active one, which ready() demands.
        pressed.f.root.hide();

        KeyWindow keyed(place);
        QVERIFY(keyed.ready());
        // The key is sent to the focused widget and not to the window, so a pane that used the key
        // itself would be found out: a line break typed by Ctrl+Return would show in the text of
        // that pane.
        QTest::keyClick(keyed.focus(), Qt::Key(key), modifiers);
        keyed.settle();
        QCOMPARE(keyed.state(), by_pointer);
        // Both sides are truth values: the press must have changed something, unless the style was
        // current already, in which case it must have changed nothing. Without this, two windows
        // in which nothing happened would pass as equal.
        QCOMPARE(by_pointer != before, !already_current);
    }

    void keys_wait_while_a_modal_dialog_is_up_data() {
        key_columns();
        for (const WindowKey& key : window_keys()) {
            QTest::newRow(key.name.constData()) << key.key << key.modifiers << key.control;
        }
    }

    // Qt keeps a window's keys to that window while it is active; a modal dialog over it takes them.
    void keys_wait_while_a_modal_dialog_is_up() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        KeyWindow window(Place::InputPane);
        QVERIFY(window.ready());
        const QStringList before = window.state();
        // Declared after `window`, so it is destroyed first and takes itself off its parent's list
        // of children. In the other order the parent would delete an object that lives on the
        // stack.
        QDialog dialog(&window.f.root);
        dialog.setModal(true);
        auto* field = new QLineEdit(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(field);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The key needs a receiver inside the dialog, as it would have when a user types there.
        field->setFocus();
        QTest::keyClick(field, Qt::Key(key), modifiers);
        // If a key did get through and started a refinement, this lets it finish, so that the
        // request and its result show in the comparison.
        window.settle();
        QCOMPARE(window.state(), before);
    }

    // The first key starts a refinement; while it runs, neither Improve key sends another, as the disabled
    // button does not.
    void improve_key_is_ignored_while_a_refinement_runs() {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::atomic<int> sends = 0;
        WindowFixture f;
        f.send = [&](const refine::RefinementRequest&) {
            ++sends;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
            return stovrin::providers::ChatReply{"Refined once."};
        };
        StovrinApp& app = f.build();
        const auto release = [&] {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        };
        // A check that fails before the release still lets the worker end.
        const std::unique_ptr<void, std::function<void(void*)>> guard(&sends, [&](void*) { release(); });
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.input_text->set_text(QStringLiteral("Some prose."));
        f.root.show();
        f.root.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        app.input_text->setFocus();
        QVERIFY(app.input_text->hasFocus());

        QTest::keyClick(app.input_text, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(app.status_var, REFINING);
        QVERIFY(app.improve_btn->is_disabled());
        QTRY_COMPARE(sends.load(), 1);
        QTest::keyClick(app.input_text, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(app.input_text, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(app.status_var, REFINING);
        QCOMPARE(app.input_text->text(), QStringLiteral("Some prose."));
        release();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(sends.load(), 1);
        QCOMPARE(app.output_text->text(), QStringLiteral("Refined once."));
    }

    void a_disabled_command_keeps_its_keys_data() {
        key_columns();
        for (const WindowKey& key : window_keys()) {
            QTest::newRow(key.name.constData()) << key.key << key.modifiers << key.control;
        }
    }

    // While its action is disabled, a control reads as disabled and its key does nothing: it is still the window's,
    // so the entry with the focus neither sees it nor drops the placeholder it shows. Enabled again, the key acts.
    void a_disabled_command_keeps_its_keys() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, control);
        KeyWindow window(Place::InputPane);
        QVERIFY(window.ready());
        StovrinApp& app = window.app();
        // A style's key is seen only from another style.
        app._select_style(control == QLatin1String(CUSTOM_STYLE) ? QString::fromUtf8(DEFAULT_STYLE)
                                                                 : QString::fromUtf8(CUSTOM_STYLE));
        QWidget* target = window.control(control);
        QAction* action = action_of(target);
        QVERIFY(action != nullptr);
        action->setEnabled(false);
        QVERIFY(accessible(target)->state().disabled);
        widgets::FlatEntry* entry = app.baseurl_entry;
        entry->setFocus();
        QVERIFY(entry->hasFocus());
        entry->set_value(QString());
        QVERIFY(entry->_showing_placeholder);
        const QStringList before = window.state();
        const KeySeen seen(entry, key);
        QTest::keyClick(entry, Qt::Key(key), modifiers);
        // Not settle(): a disabled Improve button reads as a refinement that never ends.
        QCoreApplication::processEvents();
        QCOMPARE(window.state(), before);
        QCOMPARE(seen.count, 0);
        QVERIFY(entry->_showing_placeholder);

        action->setEnabled(true);
        QVERIFY(!accessible(target)->state().disabled);
        QTest::keyClick(entry, Qt::Key(key), modifiers);
        window.settle();
        QVERIFY(window.state() != before);
        QCOMPARE(seen.count, 0);
    }

    void escape_is_the_windows_only_while_a_refinement_runs_data() {
        QTest::addColumn<int>("place");
        QTest::newRow("input pane") << int(Place::InputPane);
        QTest::newRow("model entry") << int(Place::ModelEntry);
    }

    // While nothing runs, Escape goes to the control with the focus; while a refinement runs, the window takes it
    // and stops the refinement, and once that has ended the key is the control's again.
    void escape_is_the_windows_only_while_a_refinement_runs() {
        QFETCH(int, place);
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto open = std::make_shared<bool>(false);
        KeyWindow window(static_cast<Place>(place), [gate, open](const refine::RefinementRequest&) {
            std::unique_lock lock(gate->first);
            gate->second.wait_for(lock, std::chrono::seconds(20), [&] { return *open; });
            return providers::ChatReply{"Refined late."};
        });
        const auto release = [gate, open] {
            {
                const std::lock_guard lock(gate->first);
                *open = true;
            }
            gate->second.notify_all();
        };
        // A check that fails before the release still lets the worker end.
        const std::unique_ptr<void, std::function<void(void*)>> guard(open.get(), [&](void*) { release(); });
        QVERIFY(window.ready());
        StovrinApp& app = window.app();
        const KeySeen seen(window.focus(), Qt::Key_Escape);
        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(seen.count, 1);
        QCOMPARE(app.status_var, QStringLiteral("Ready"));

        app.on_improve();
        QCOMPARE(app.status_var, REFINING);
        window.focus()->setFocus();
        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(seen.count, 1);
        QVERIFY(app.status_var.startsWith(QStringLiteral("\u23F9  Stopped")));
        QVERIFY(!app.improve_btn->is_disabled());

        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(seen.count, 2);
        release();
    }

    void typing_goes_on_as_before_data() {
        QTest::addColumn<Place>("place");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("select_all");
        QTest::addColumn<QString>("text");      // the focused control's text afterwards, from "ab cd"
        QTest::addColumn<QString>("clipboard"); // afterwards
        // A row's value must have exactly the type of its column, hence the conversions of
        // modifiers to Qt::KeyboardModifiers and of keys to int throughout these rows.
        const auto no = Qt::KeyboardModifiers(Qt::NoModifier);
        const QString typed = QStringLiteral("ab cd");
        for (const auto& [name, place] :
             {std::pair{"input pane", Place::InputPane}, std::pair{"output pane", Place::OutputPane},
              std::pair{"custom instruction", Place::CustomInstruction}}) {
            QTest::addRow("Return breaks the line in the %s", name)
                << place << int(Qt::Key_Return) << no << false << QStringLiteral("ab cd\n") << UNTOUCHED;
            // Only the copying rows select the text. They expect "ab cd" on the clipboard, where
            // the other rows expect what KeyWindow put there.
            QTest::addRow("Ctrl+C copies the selection of the %s", name)
                << place << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << true << typed << typed;
            QTest::addRow("Alt+3 types nothing in the %s", name)
                << place << int(Qt::Key_3) << Qt::KeyboardModifiers(Qt::AltModifier) << false << typed << UNTOUCHED;
            QTest::addRow("a letter types in the %s", name)
                << place << int(Qt::Key_X) << no << false << QStringLiteral("ab cdx") << UNTOUCHED;
        }
        QTest::newRow("Ctrl+C copies the selection of the model entry")
            << Place::ModelEntry << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << true << typed
            << typed;
        QTest::newRow("Alt+3 types nothing in the model entry")
            << Place::ModelEntry << int(Qt::Key_3) << Qt::KeyboardModifiers(Qt::AltModifier) << false << typed
            << UNTOUCHED;
        QTest::newRow("Return leaves the model entry as it was")
            << Place::ModelEntry << int(Qt::Key_Return) << no << false << typed << UNTOUCHED;
        QTest::newRow("a letter types in the model entry")
            << Place::ModelEntry << int(Qt::Key_X) << no << false << QStringLiteral("ab cdx") << UNTOUCHED;
    }

    void typing_goes_on_as_before() {
        QFETCH(Place, place);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, select_all);
        QFETCH(QString, text);
        QFETCH(QString, clipboard);
        KeyWindow window(place);
        QVERIFY(window.ready());
        QWidget* focus = window.focus();
        // The panes and the entries have no common class that gives their text, so each kind is
        // asked in its own way. Any place that is not a pane must be a QLineEdit; the provider
        // selector therefore has no row in this test.
        const auto text_of = [focus] {
            if (auto* pane = qobject_cast<QPlainTextEdit*>(focus)) {
                return pane->toPlainText();
            }
            return qobject_cast<QLineEdit*>(focus)->text();
        };
        if (auto* pane = qobject_cast<QPlainTextEdit*>(focus)) {
            pane->setPlainText(QStringLiteral("ab cd"));
            // Setting the text leaves a pane's cursor at the start. It is moved to the end so that
            // typing X gives "ab cdx" and not "xab cd".
            pane->moveCursor(select_all ? QTextCursor::Start : QTextCursor::End);
            if (select_all) {
                pane->selectAll();
            }
        } else {
            auto* entry = qobject_cast<widgets::FlatEntry*>(focus);
            entry->set_value(QStringLiteral("ab cd"));
            // False moves the cursor to the end without selecting, for the same reason; a
            // selection would be replaced by the letter typed.
            entry->end(false);
            if (select_all) {
                entry->selectAll();
            }
        }
        const QString status = window.app().status_var;
        const QString style = window.app().style_var;
        QTest::keyClick(focus, Qt::Key(key), modifiers);
        QCOMPARE(text_of(), text);
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
        QCOMPARE(window.app().status_var, status);
        // Alt+3 is the third style's key, which the window takes before the control could type the digit.
        const bool style_key = modifiers == Qt::AltModifier;
        // The rows with Alt alone all press 3, and index 2 is the third style. In every other row
        // the style must stay as it was.
        QCOMPARE(window.app().style_var, style_key ? QString::fromUtf8(STYLES[2].name) : style);
    }

    void escape_stops_a_refinement_data() {
        QTest::addColumn<int>("place");
        QTest::newRow("input pane") << int(Place::InputPane);
        QTest::newRow("output pane") << int(Place::OutputPane);
        QTest::newRow("custom instruction") << int(Place::CustomInstruction);
        QTest::newRow("model entry") << int(Place::ModelEntry);
        QTest::newRow("provider selector") << int(Place::ProviderSelector);
    }

    // Escape stops a refinement in parts wherever the focus is: nothing more is sent, the whole text replaces the
    // output pane with the parts that are in refined and the one held as written, and the status names that part;
    // while nothing runs, Escape is the controls' own.
    void escape_stops_a_refinement() {
        QFETCH(int, place);
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto open = std::make_shared<bool>(false);
        KeyWindow window(static_cast<Place>(place), [gate, open](const refine::RefinementRequest& request) {
            const bool second = request.user_text.starts_with("Part 2");
            if (second) {
                std::unique_lock lock(gate->first);
                gate->second.wait_for(lock, std::chrono::seconds(20), [&] { return *open; });
            }
            return providers::ChatReply{request.user_text.substr(0, 6) + " refined."};
        });
        QVERIFY(window.ready());
        StovrinApp& app = window.app();
        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(app.status_var, QStringLiteral("Ready"));

        QStringList paragraphs;
        for (int p = 1; p <= 4; ++p) {
            paragraphs << QStringLiteral("Part %1 ").arg(p) +
                              QStringLiteral("runs on and on. ").repeated(200).trimmed();
        }
        app.input_text->set_text(paragraphs.join(QStringLiteral("\n\n")));
        const QString stopped = QStringLiteral("\u23F9  Stopped \u2014 3 of 4 parts refined; part 2 stands as written");
        const QString whole = QStringLiteral("Part 1 refined.\n\n") + paragraphs[1] +
                              QStringLiteral("\n\nPart 3 refined.\n\nPart 4 refined.");
        app.on_improve();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, REFINING + QStringLiteral(" 3 of 4 parts done"), 10000);
        QCOMPARE(window.sends->load(), 4);
        window.focus()->setFocus();
        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(app.status_var, stopped);
        QCOMPARE(app.status_color, Theme::name(Theme::WARNING));
        QVERIFY(!app.improve_btn->is_disabled());
        QCOMPARE(app.output_text->text(), whole);
        {
            const std::lock_guard lock(gate->first);
            *open = true;
        }
        gate->second.notify_all();
        QTest::qWait(300);
        QCOMPARE(window.sends->load(), 4);
        QCOMPARE(app.output_text->text(), whole);
        QCOMPARE(app.status_var, stopped);
        // The next press starts afresh.
        app.input_text->set_text(QStringLiteral("Part 5 is short."));
        app.on_improve();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCOMPARE(app.output_text->text(), QStringLiteral("Part 5 refined."));
    }

    void escape_ends_every_request_in_flight_data() {
        QTest::addColumn<int>("provider"); // the index in the provider selector
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("in_flight");
        QTest::addColumn<QString>("stopped");
        const QString side_by_side =
            QStringLiteral("\u23F9  Stopped \u2014 2 of 6 parts refined; parts 2 and 4\u20136 stand as written");
        QTest::newRow("Anthropic (Claude)") << 0 << QStringLiteral("/v1/messages") << 4 << side_by_side;
        QTest::newRow("OpenAI (GPT)") << 1 << QStringLiteral("/v1/chat/completions") << 4 << side_by_side;
        QTest::newRow("OpenAI-Compatible") << 3 << QStringLiteral("/v1/chat/completions") << 4 << side_by_side;
        QTest::newRow("Ollama (Local), one at a time")
            << 2 << QStringLiteral("/api/chat") << 1
            << QStringLiteral("\u23F9  Stopped \u2014 1 of 6 parts refined, the rest stand as written");
    }

    // Escape while the parts are in flight against a real server: every request in flight ends at once, nothing more
    // is sent, and the whole text is in the output pane with the parts that are in refined and the others as written.
    // The server answers parts 1 and 3 and holds every other part until its client leaves.
    void escape_ends_every_request_in_flight() {
        QFETCH(int, provider);
        QFETCH(QString, path);
        QFETCH(int, in_flight);
        QFETCH(QString, stopped);
        test::LocalServer server([](const test::Request& request) {
            for (const char* answered : {"Part 1 ", "Part 3 "}) {
                if (request.body.find(answered) != std::string::npos) {
                    return in_service_form(request, std::string(answered, 6) + " refined.");
                }
            }
            return test::Reply::never_answer();
        });
        KeyWindow window(Place::InputPane,
                         [](const refine::RefinementRequest& request) { return refine::send_refinement(request); });
        QVERIFY(window.ready());
        StovrinApp& app = window.app();
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.model_entry->set_value(QStringLiteral("m"));
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        QStringList paragraphs;
        for (int p = 1; p <= 6; ++p) {
            paragraphs << QStringLiteral("Part %1 ").arg(p) +
                              QStringLiteral("runs on and on. ").repeated(200).trimmed();
        }
        app.input_text->set_text(paragraphs.join(QStringLiteral("\n\n")));
        QStringList whole = paragraphs;
        whole[0] = QStringLiteral("Part 1 refined.");
        if (in_flight > 1) {
            whole[2] = QStringLiteral("Part 3 refined.");
        }
        const int in = in_flight > 1 ? 2 : 1;
        app.on_improve();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, REFINING + QStringLiteral(" %1 of 6 parts done").arg(in), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(int(server.in_flight()), in_flight, 10000);
        const int sent = in + in_flight;
        QCOMPARE(int(server.requests().size()), sent);
        window.focus()->setFocus();
        QTest::keyClick(window.focus(), Qt::Key_Escape);
        QCOMPARE(app.status_var, stopped);
        QCOMPARE(app.output_text->text(), whole.join(QStringLiteral("\n\n")));
        // Each exchange looks at the stop every 100 ms; a request that went on would be held for as long as the test.
        QTRY_COMPARE_WITH_TIMEOUT(int(server.in_flight()), 0, 2000);
        QTest::qWait(500);
        QCOMPARE(int(server.requests().size()), sent);
        for (const test::Request& request : server.requests()) {
            QCOMPARE(QString::fromStdString(request.path), path);
        }
        QCOMPARE(app.status_var, stopped);
        QCOMPARE(app.output_text->text(), whole.join(QStringLiteral("\n\n")));
    }

    void controls_name_their_keys_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        // The key that stops what the control started, named after its own.
        QTest::addColumn<QString>("stop_key");
        QTest::newRow("Improve Prose") << QStringLiteral("Improve Prose") << QStringLiteral("Ctrl+Return")
                                       << QStringLiteral("Esc");
        // An empty last column means the control starts nothing that a key can stop; the test then
        // expects no mention of one and no second action.
        QTest::newRow("Load") << QStringLiteral("Load") << QStringLiteral("Ctrl+O") << QString();
        QTest::newRow("Save") << QStringLiteral("Save") << QStringLiteral("Ctrl+S") << QString();
        QTest::newRow("Copy") << QStringLiteral("Copy") << QStringLiteral("Ctrl+Shift+C") << QString();
        QTest::newRow("Settings") << QStringLiteral("Settings") << QStringLiteral("Ctrl+,") << QString();
        int digit = 1;
        for (const StyleEntry& style : STYLES) {
            QTest::newRow(style.name) << QString::fromUtf8(style.name)
                                      << QStringLiteral("Alt+") + QString::number(digit++) << QString();
        }
    }

    // The tooltip and the accessible key binding give the key in the platform's words; the control still takes
    // no keyboard focus.
    void controls_name_their_keys() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(QString, stop_key);
        KeyWindow window(Place::InputPane);
        QVERIFY(window.ready());
        QWidget* widget = window.control(control);
        // For example "Load (Ctrl+O)", and for Improve "Improve Prose (Ctrl+Return); Esc stops
        // it".
        QCOMPARE(widget->toolTip(),
                 QStringLiteral("%1 (%2)").arg(control, key) +
                     (stop_key.isEmpty() ? QString() : QStringLiteral("; %1 stops it").arg(stop_key)));
        QAccessibleInterface* iface = accessible(widget);
        QVERIFY(iface != nullptr);
        // The name must stay free of the key, which assistive technology gets separately as the
        // accelerator.
        QCOMPARE(iface->text(QAccessible::Name), control);
        QCOMPARE(iface->text(QAccessible::Accelerator), key);
        QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{key});
        // Pressing is the one action of most controls; Improve also offers "Stop", with a key
        // binding of its own.
        QCOMPARE(actions->actionNames().size(), stop_key.isEmpty() ? 1 : 2);
        if (!stop_key.isEmpty()) {
            QCOMPARE(actions->keyBindingsForAction(QStringLiteral("Stop")), QStringList{stop_key});
        }
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
        QVERIFY(!iface->state().focusable);
        // The key named is the key bound. A style's key is seen only from another style.
        window.app()._select_style(control == QLatin1String(CUSTOM_STYLE) ? QString::fromUtf8(DEFAULT_STYLE)
                                                                          : QString::fromUtf8(CUSTOM_STYLE));
        // Taken after the style was switched, so that the switch itself does not count as the
        // key's effect.
        const QStringList before = window.state();
        // The very text the control shows is read back as a key and pressed. It is in the
        // platform's notation, so it has to be parsed as such.
        QTest::keySequence(window.focus(), QKeySequence::fromString(key, QKeySequence::NativeText));
        window.settle();
        // This shows only that the key does something; that it does the same as the control is for
        // key_does_what_the_press_does() to check.
        QVERIFY(window.state() != before);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWindowKeys)
#include "test_window_keys.moc"
