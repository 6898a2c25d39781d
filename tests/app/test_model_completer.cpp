// The model entry's completion list, in the settings panel on an active window, against the services' lists played
// by a local server: when a list is asked for and how, what the popup offers and what it puts in the entry, how it
// looks and reads, and that a fetch neither stalls the window nor shows a failure.
#include "app/model_completer.h"
#include "app/settings_panel.h"
#include "providers/chat_clients.h"
#include "providers/model_directory.h"
#include "settings/settings_record.h"
#include "support/https_trap.h"
#include "support/local_server.h"
#include "support/memory_key_store.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

using namespace stovrin;
using stovrin::widgets::Theme;
using namespace Qt::StringLiterals;
using nlohmann::json;
using stovrin::test::HttpsTrap;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::Request;

Q_DECLARE_METATYPE(stovrin::test::Reply)

namespace {

const QString ANTHROPIC = u"Anthropic (Claude)"_s;
const QString OPENAI = u"OpenAI (GPT)"_s;
const QString OLLAMA = u"Ollama (Local)"_s;
const QString COMPATIBLE = u"OpenAI-Compatible"_s;

// Each service's list in its own shape; the rows they make, newest first, are in the tests.
const std::string ANTHROPIC_LIST = json{
    {"data",
     {{{"type", "model"},
       {"id", "claude-sonnet-5-5"},
       {"display_name", "Claude Sonnet 5.5"},
       {"created_at", "2026-09-30T00:00:00Z"}},
      {{"type", "model"},
       {"id", "claude-opus-5"},
       {"display_name", "Claude Opus 5"},
       {"created_at", "2026-05-14T00:00:00Z"}},
      {{"type", "model"},
       {"id", "claude-haiku-4-5"},
       {"display_name", "Claude Haiku 4.5"},
       {"created_at", "2025-10-01T00:00:00Z"}}}},
    {"has_more", false},
    {"first_id", "claude-sonnet-5-5"},
    {"last_id", "claude-haiku-4-5"}}.dump();
// Listed oldest first: the rows come newest first whatever the service's order.
const std::string OPENAI_LIST = json{{"object", "list"},
                                     {"data",
                                      {{{"id", "gpt-4o"},
                                        {"object", "model"},
                                        {"created", 1715367049},
                                        {"owned_by", "system"},
                                        {"shutdown_date", "2027-01-14"}},
                                       {{"id", "gpt-6-luna"},
                                        {"object", "model"},
                                        {"created", 1760000000},
                                        {"owned_by", "system"},
                                        {"shutdown_date", nullptr}}}}}
                                    .dump();
const std::string OLLAMA_LIST =
    json{{"models",
          {{{"name", "llama3.2:latest"}, {"model", "llama3.2:latest"}}, {{"name", "qwen3:8b"}, {"model", "qwen3:8b"}}}}}
        .dump();

const QStringList ANTHROPIC_ROWS{u"claude-sonnet-5-5"_s, u"claude-opus-5"_s, u"claude-haiku-4-5"_s};
const QStringList OPENAI_ROWS{u"gpt-6-luna"_s, u"gpt-4o  (shuts down 2027-01-14)"_s};
const QStringList OLLAMA_ROWS{u"llama3.2:latest"_s, u"qwen3:8b"_s};

std::string path_of(const Request& request) {
    return request.path.substr(0, request.path.find('?'));
}

// The three services' lists on one server, each where its provider asks for it.
Reply service_lists(const Request& request) {
    const std::string path = path_of(request);
    if (path.ends_with("/api/tags")) {
        return Reply::json(OLLAMA_LIST);
    }
    if (path.ends_with("/v1/models")) {
        return Reply::json(request.header("x-api-key") ? ANTHROPIC_LIST : OPENAI_LIST);
    }
    return Reply::json(R"({"error": "not found"})", 404, "Not Found");
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The settings panel on an active window, with a line edit to take the focus away from the model entry.
struct PanelWindow {
    QTemporaryDir dir;
    settings::MemoryKeyStore store;
    settings::SettingsRecord record{dir.filePath(u"config.json"_s), store};
    QWidget window;
    QLineEdit* elsewhere = nullptr;
    SettingsPanel panel{record};
    std::unique_ptr<QSignalSpy> fetches;

    PanelWindow() {
        record.load_config();
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(panel.build(&window));
        elsewhere = new QLineEdit(&window);
        layout->addWidget(elsewhere);
        panel.fill_keys();
        fetches = std::make_unique<QSignalSpy>(panel.model_completer, &ModelCompleter::fetch_ended);
        window.show();
        window.activateWindow();
    }

    bool ready() { return QTest::qWaitForWindowActive(&window); }

    // Picks the provider as the user does, then puts in the key and the base URL as the program does.
    void use(const QString& provider, const QString& key, const QString& base_url) {
        const int index = panel.provider_combo->findText(provider);
        panel.provider_combo->setCurrentIndex(index);
        Q_EMIT panel.provider_combo->activated(index);
        panel.apikey_entry->set_value(key);
        panel.baseurl_entry->set_value(base_url);
    }

    widgets::FlatEntry* entry() const { return panel.model_entry; }
    QCompleter* completer() const { return entry()->completer(); }
    QAbstractItemView* popup() const { return completer()->popup(); }
    bool popup_open() const { return completer()->popup()->isVisible(); }

    // The rows that the popup offers, as they read.
    QStringList offered() const {
        QStringList rows;
        const QAbstractItemModel* model = completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            rows << model->index(row, 0).data(Qt::DisplayRole).toString();
        }
        return rows;
    }

    // Keys from the keyboard, through the window: while the popup is open, Qt hands them to it first.
    void press(Qt::Key key) const { QTest::keyClick(window.windowHandle(), key); }
    void type(const QString& text) const {
        for (const QChar c : text) {
            QTest::keyClick(window.windowHandle(), c.toLatin1());
        }
    }
    // Empties the focused model entry and types `text` as the writer does.
    void type_afresh(const QString& text) {
        entry()->setFocus();
        entry()->set_value(QString());
        type(text);
    }

    // Whether exactly `count` fetches that the completer started have ended, once the last of them has.
    bool fetched(int count) const {
        return QTest::qWaitFor([&] { return fetches->count() >= count; }, 10000) && fetches->count() == count;
    }

    // What the panel's source is now, as the completer gives it to the directory.
    static providers::ModelSource source(const QString& provider, const std::string& key,
                                         const std::optional<std::string>& base_url) {
        return {.provider = utf8(provider), .api_key = key, .base_url = base_url};
    }
};

} // namespace

class TestModelCompleter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { providers::global_init(); }
    void init() { providers::_forget_models(); }

    // The first edit asks the provider's service for its list, in the service's own form, with the key and the
    // base URL stripped as a request takes them; the rows come newest first and match without regard to case.
    void typing_asks_for_the_list_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");         // as it stands in the entry
        QTest::addColumn<QString>("base_path");   // after the server's address
        QTest::addColumn<QString>("path");        // of the request
        QTest::addColumn<QStringList>("headers"); // "name: value" that it carries
        QTest::addColumn<QStringList>("absent");  // headers that it must not carry
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("offered");

        QTest::newRow("Anthropic") << ANTHROPIC << u"  sk-ant-1 "_s << QString() << u"/v1/models"_s
                                   << QStringList{u"x-api-key: sk-ant-1"_s, u"anthropic-version: 2023-06-01"_s}
                                   << QStringList{u"authorization"_s} << u"claude-s"_s
                                   << QStringList{u"claude-sonnet-5-5"_s};
        QTest::newRow("OpenAI") << OPENAI << u"sk-oa\t"_s << QString() << u"/v1/models"_s
                                << QStringList{u"authorization: Bearer sk-oa"_s} << QStringList{u"x-api-key"_s}
                                << u"GPT"_s << OPENAI_ROWS;
        QTest::newRow("OpenAI-compatible under a path")
            << COMPATIBLE << u"sk-compat"_s << u"/compat"_s << u"/compat/v1/models"_s
            << QStringList{u"authorization: Bearer sk-compat"_s} << QStringList{u"x-api-key"_s} << u"luna"_s
            << QStringList{u"gpt-6-luna"_s};
        QTest::newRow("Ollama, no key") << OLLAMA << QString() << QString() << u"/api/tags"_s << QStringList{}
                                        << QStringList{u"authorization"_s, u"x-api-key"_s} << u"LLAMA"_s
                                        << QStringList{u"llama3.2:latest"_s};
    }

    void typing_asks_for_the_list() {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(QString, base_path);
        QFETCH(QString, path);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, absent);
        QFETCH(QString, typed);
        QFETCH(QStringList, offered);
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(provider, key, u" "_s + QString::fromStdString(server.base_url()) + base_path + u"  "_s);

        w.type_afresh(typed);
        QVERIFY(w.fetched(1));
        QCOMPARE(w.fetches->at(0).at(0).toBool(), true);
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), offered);
        QCOMPARE(w.entry()->get_value(), typed);
        QVERIFY(w.entry()->hasFocus());

        const std::vector<Request> requests = server.requests();
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(requests[0].method), u"GET"_s);
        QCOMPARE(QString::fromStdString(path_of(requests[0])), path);
        for (const QString& header : headers) {
            const QString name = header.section(u": "_s, 0, 0);
            const std::optional<std::string> value = requests[0].header(utf8(name));
            QVERIFY2(value, qPrintable(name));
            QCOMPARE(name + u": "_s + QString::fromStdString(*value), header);
        }
        for (const QString& name : absent) {
            QVERIFY2(!requests[0].header(utf8(name)), qPrintable(name));
        }
    }

    // Only the writer's edits ask: values written by the program, the focus coming and going and provider switches
    // claim no list and send nothing; the edit that follows does.
    void nothing_is_asked_before_typing() {
        LocalServer server(service_lists);
        const QString url = QString::fromStdString(server.base_url());
        PanelWindow w;
        QVERIFY(w.ready());
        for (const QString& provider : {ANTHROPIC, OPENAI, OLLAMA, COMPATIBLE}) {
            w.use(provider, u"sk-quiet"_s, url);
            w.entry()->set_value(u"some-model"_s);
            w.entry()->setFocus();
            QTRY_VERIFY(w.entry()->hasFocus());
            w.entry()->set_value(QString());
            w.elsewhere->setFocus();
            QTRY_VERIFY(!w.entry()->hasFocus());
        }
        w.use(OPENAI, u"sk-typed"_s, url);
        w.entry()->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(server.requests().empty());
        QCOMPARE(w.fetches->count(), 0);
        // Nobody took the fetch of a source the panel showed.
        for (const QString& provider : {ANTHROPIC, OPENAI, OLLAMA, COMPATIBLE}) {
            QVERIFY2(providers::claim_models_fetch(PanelWindow::source(provider, "sk-quiet", utf8(url))),
                     qPrintable(provider));
        }

        w.type(u"g"_s);
        QVERIFY(w.fetched(1));
        QCOMPARE(server.requests().size(), std::size_t{1});
        QCOMPARE(*server.requests()[0].header("authorization"), std::string("Bearer sk-typed"));
    }

    // A provider that needs a key has no list to give without one: typing asks nothing until there is a key.
    void no_key_no_request() {
        LocalServer server(service_lists);
        const std::string url = server.base_url();
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(ANTHROPIC, u"   "_s, QString::fromStdString(url));
        w.type_afresh(u"claude"_s);
        QCoreApplication::processEvents();
        QVERIFY(!w.popup_open());
        QVERIFY(providers::claim_models_fetch(PanelWindow::source(ANTHROPIC, "", url)));

        w.panel.apikey_entry->set_value(u"sk-now"_s);
        w.type(u"-"_s);
        QVERIFY(w.fetched(1));
        QCOMPARE(server.requests().size(), std::size_t{1});
        QCOMPARE(w.offered(), ANTHROPIC_ROWS);
    }

    // OpenAI-Compatible has no service of its own: until the writer enters a base URL, typing a model id asks no
    // service at all (the trap would see a request to OpenAI's), whatever key is in the entry; the first edit after
    // one is entered asks it.
    void compatible_asks_nothing_without_base_url_data() {
        QTest::addColumn<QString>("base_url");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space") << u" \t "_s;
    }

    void compatible_asks_nothing_without_base_url() {
        QFETCH(QString, base_url);
        LocalServer world([](const Request&) { return Reply::json(OPENAI_LIST); });
        const HttpsTrap trap(world);
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(COMPATIBLE, u"sk-for-another-service"_s, base_url);
        w.type_afresh(u"gpt-6-luna"_s);
        QVERIFY(!world.wait_for_requests(1, std::chrono::milliseconds(500)));
        QCOMPARE(world.connections(), std::size_t{0});
        QCOMPARE(w.fetches->count(), 0);
        QVERIFY(!w.popup_open());

        w.panel.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        w.type_afresh(u"gpt"_s);
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), OPENAI_ROWS);
        QCOMPARE(server.requests().size(), std::size_t{1});
        QCOMPARE(world.connections(), std::size_t{0});
    }

    // One fetch per provider, key and base URL: typing on, emptying the entry, leaving it or switching away and
    // back takes the kept list; a new key, base URL or provider is a new source, asked once.
    void each_source_is_asked_once() {
        LocalServer server(service_lists);
        LocalServer other(service_lists);
        const QString url = QString::fromStdString(server.base_url());
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(ANTHROPIC, u"sk-a"_s, url);
        w.type_afresh(u"claude"_s);
        QVERIFY(w.fetched(1));
        w.type(u"-o"_s);
        for (int i = 0; i < 8; ++i) {
            w.press(Qt::Key_Backspace);
        }
        w.type(u"haiku"_s);
        QCOMPARE(w.offered(), QStringList{u"claude-haiku-4-5"_s});
        w.elsewhere->setFocus();
        w.use(OPENAI, u"sk-o"_s, url);
        w.use(ANTHROPIC, u"sk-a"_s, url);
        // Kept: the popup opens at the first key, with no fetch to wait for.
        w.type_afresh(u"opus"_s);
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), QStringList{u"claude-opus-5"_s});

        // The fetches that follow are each a new source's; one ending per fetch shows that no other was made.
        w.panel.apikey_entry->set_value(u"sk-b"_s);
        w.type_afresh(u"c"_s);
        QVERIFY(w.fetched(2));
        w.panel.baseurl_entry->set_value(QString::fromStdString(other.base_url()));
        w.type_afresh(u"c"_s);
        QVERIFY(w.fetched(3));
        w.use(OPENAI, u"sk-b"_s, QString::fromStdString(other.base_url()));
        w.type_afresh(u"gpt"_s);
        QVERIFY(w.fetched(4));
        QCOMPARE(w.offered(), OPENAI_ROWS);

        QStringList asked;
        for (const Request& request : server.requests()) {
            asked << QString::fromStdString(
                *request.header(request.header("x-api-key") ? "x-api-key" : "authorization"));
        }
        QCOMPARE(asked, (QStringList{u"sk-a"_s, u"sk-b"_s}));
        asked.clear();
        for (const Request& request : other.requests()) {
            asked << QString::fromStdString(
                *request.header(request.header("x-api-key") ? "x-api-key" : "authorization"));
        }
        QCOMPARE(asked, (QStringList{u"sk-b"_s, u"Bearer sk-b"_s}));
        QCOMPARE(w.fetches->count(), 4);
    }

    // While a new source's list is on its way, the popup never offers the last source's models.
    void another_source_never_shows_the_last_list() {
        LocalServer server(service_lists);
        LocalServer slow([](const Request& request) {
            Reply reply = service_lists(request);
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(OPENAI, u"sk-o"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(u"gpt"_s);
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        w.press(Qt::Key_Escape);

        w.use(COMPATIBLE, u"sk-o"_s, QString::fromStdString(slow.base_url()));
        w.type_afresh(u"gpt"_s);
        QVERIFY(!w.popup_open());
        QCOMPARE(w.offered(), QStringList{});
        QVERIFY(w.fetched(2));
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), OPENAI_ROWS);
    }

    // The keyboard in the open popup: Up and Down choose a row, Return puts its bare id in the entry, Escape and
    // Return with no row chosen close it on the typed text; keys typed meanwhile go on into the entry. The focus
    // stays in the entry, and its value reads as the text it shows, after the focus has left and come back too.
    void keyboard_in_the_popup_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keys"); // "v" Down, "^" Up, "r" Return, "e" Escape, other characters typed
        QTest::addColumn<QString>("value");

        QTest::newRow("Down, Return") << ANTHROPIC << u"claude-s"_s << u"vr"_s << u"claude-sonnet-5-5"_s;
        QTest::newRow("Down twice, Return") << ANTHROPIC << u"claude"_s << u"vvr"_s << u"claude-opus-5"_s;
        QTest::newRow("Up from the entry takes the last")
            << ANTHROPIC << u"claude"_s << u"^r"_s << u"claude-haiku-4-5"_s;
        QTest::newRow("Escape keeps the typed text") << ANTHROPIC << u"claude"_s << u"e"_s << u"claude"_s;
        QTest::newRow("Return with no row chosen keeps the typed text")
            << ANTHROPIC << u"claude"_s << u"r"_s << u"claude"_s;
        QTest::newRow("typing on narrows the rows") << ANTHROPIC << u"claude"_s << u"-hvr"_s << u"claude-haiku-4-5"_s;
        QTest::newRow("a row with its retirement date puts in the bare id")
            << OPENAI << u"gpt"_s << u"vvr"_s << u"gpt-4o"_s;
        QTest::newRow("Ollama's tagged name") << OLLAMA << u"qwen"_s << u"vr"_s << u"qwen3:8b"_s;
    }

    void keyboard_in_the_popup() {
        QFETCH(QString, provider);
        QFETCH(QString, typed);
        QFETCH(QString, keys);
        QFETCH(QString, value);
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(provider, u"sk-keys"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(typed);
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        for (const QChar key : keys) {
            switch (key.unicode()) {
            case 'v':
                w.press(Qt::Key_Down);
                break;
            case '^':
                w.press(Qt::Key_Up);
                break;
            case 'r':
                w.press(Qt::Key_Return);
                break;
            case 'e':
                w.press(Qt::Key_Escape);
                break;
            default:
                w.type(key);
                QVERIFY(w.popup_open());
                break;
            }
        }
        QVERIFY(!w.popup_open());
        QCOMPARE(QApplication::focusWidget(), w.entry());
        QCOMPARE(w.entry()->get_value(), value);
        QCOMPARE(w.entry()->text(), value);
        // The offscreen platform makes a popup the active window as it shows and leaves it so as it hides; a
        // desktop's window manager gives the window its activation back.
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.elsewhere->setFocus();
        QTRY_VERIFY(!w.entry()->hasFocus());
        w.entry()->setFocus();
        QTRY_VERIFY(w.entry()->hasFocus());
        QCOMPARE(w.entry()->get_value(), value);
        QVERIFY(!w.entry()->_showing_placeholder);
        // The choice is no edit of the writer's: no second fetch starts from it.
        QCOMPARE(server.requests().size(), std::size_t{1});
    }

    // The open list never stands in the writer's way: a press beside it does what it does with no list open, and the
    // list goes with its entry.
    void popup_gives_way_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("then"); // 0 a press on another entry, 1 the panel hidden
        QTest::newRow("a press on another control reaches it") << u"claude"_s << 0;
        QTest::newRow("the entry hidden") << u"claude"_s << 1;
    }

    void popup_gives_way() {
        QFETCH(QString, typed);
        QFETCH(int, then);
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(ANTHROPIC, u"sk-way"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(typed.left(3));
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        w.type(typed.mid(3));
        switch (then) {
        case 0: {
            const QPoint middle = w.elsewhere->mapTo(&w.window, w.elsewhere->rect().center());
            QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, middle);
            QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, middle);
            QTRY_VERIFY(!w.popup_open());
            // The offscreen platform leaves the closed popup the active window (see keyboard_in_the_popup); the
            // window, active again, gives the focus to the control that the press went to.
            w.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w.window));
            QTRY_COMPARE(QApplication::focusWidget(), w.elsewhere);
            break;
        }
        default:
            w.panel.show_panel(false);
            QTRY_VERIFY(!w.popup_open());
            break;
        }
    }

    // A screen reader finds the popup by its name and reads each row as it is shown.
    void rows_read_as_they_show() {
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(OPENAI, u"sk-read"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(u"gpt"_s);
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.popup());
        QVERIFY(list != nullptr);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), u"Models"_s);
        QStringList rows;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            if (row->role() == QAccessible::ListItem) {
                rows << row->text(QAccessible::Name);
            }
        }
        QCOMPARE(rows, OPENAI_ROWS);
    }

    // The popup in the dark look: a 1-px border, rows on the card colour in the entry's font, the chosen row on
    // the accent colour; the text in the foreground colour.
    void popup_takes_the_dark_look() {
        LocalServer server(service_lists);
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(ANTHROPIC, u"sk-look"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(u"claude"_s);
        QVERIFY(w.fetched(1));
        QVERIFY(w.popup_open());
        w.press(Qt::Key_Down);
        QCOMPARE(w.popup()->font(), w.entry()->font());

        const QImage whole = w.popup()->grab().toImage();
        QCOMPARE(whole.pixelColor(0, 0), Theme::color(Theme::BORDER));
        QCOMPARE(whole.pixelColor(whole.width() - 1, whole.height() / 2), Theme::color(Theme::BORDER));
        const QImage rows = w.popup()->viewport()->grab().toImage();
        const QAbstractItemModel* model = w.popup()->model();
        const QRect chosen = w.popup()->visualRect(model->index(0, 0));
        const QRect other = w.popup()->visualRect(model->index(1, 0));
        QCOMPARE(rows.pixelColor(chosen.right() - 2, chosen.center().y()), Theme::color(Theme::ACCENT));
        QCOMPARE(rows.pixelColor(other.right() - 2, other.center().y()), Theme::color(Theme::BG_CARD));
        bool text_in_foreground = false;
        for (int x = other.left(); x < other.right() && !text_in_foreground; ++x) {
            for (int y = other.top(); y <= other.bottom() && !text_in_foreground; ++y) {
                text_in_foreground = rows.pixelColor(x, y) == Theme::color(Theme::FG);
            }
        }
        QVERIFY(text_in_foreground);
    }

    // The completer leaves the entry's own look alone: the same pixels as an entry without one, shown with its
    // placeholder and with a value.
    void entry_looks_as_it_did() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Holds the focus, so that both entries show their placeholder.
        auto* elsewhere = new QLineEdit(&window);
        layout->addWidget(elsewhere);
        auto* plain = new widgets::FlatEntry(&window, u"model id"_s, std::nullopt, 32);
        auto* completed = new widgets::FlatEntry(&window, u"model id"_s, std::nullopt, 32);
        layout->addWidget(plain);
        layout->addWidget(completed);
        const ModelCompleter completer(completed, [] {
            return providers::ModelSource{.provider = "Ollama (Local)", .api_key = "", .base_url = std::nullopt};
        });
        elsewhere->setFocus();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(completed->_showing_placeholder);
        QCOMPARE(completed->grab().toImage(), plain->grab().toImage());
        plain->set_value(u"llama3"_s);
        completed->set_value(u"llama3"_s);
        QCOMPARE(completed->grab().toImage(), plain->grab().toImage());
    }

    // A list that cannot be had shows nothing, no popup and no message, and is not asked for again for that
    // source; another source still is.
    void failed_list_is_silent_and_not_asked_again_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("refused");
        QTest::newRow("server error") << Reply::json(R"({"error": {"message": "boom"}})", 500, "Internal Server Error")
                                      << false;
        QTest::newRow("refused connection") << Reply{} << true;
        QTest::newRow("body that is not JSON") << Reply::json("<html>Welcome to nginx!</html>") << false;
        QTest::newRow("JSON of another shape") << Reply::json(R"({"items": [{"id": "gpt-x"}]})") << false;
    }

    void failed_list_is_silent_and_not_asked_again() {
        QFETCH(Reply, reply);
        QFETCH(bool, refused);
        LocalServer failing([reply](const Request&) { return reply; });
        LocalServer working(service_lists);
        const QString url = QString::fromStdString(refused ? LocalServer::refused_url() : failing.base_url());
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(COMPATIBLE, u"sk-fail"_s, url);
        w.type_afresh(u"gp"_s);
        QVERIFY(w.fetched(1));
        QCOMPARE(w.fetches->at(0).at(0).toBool(), false);
        QVERIFY(!w.popup_open());
        QCOMPARE(w.entry()->get_value(), u"gp"_s);
        QVERIFY(w.entry()->hasFocus());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            QVERIFY2(top == &w.window || !top->isVisible(), top->metaObject()->className());
        }

        w.type(u"t"_s);
        w.elsewhere->setFocus();
        w.type_afresh(u"gpt"_s);
        // The working source's fetch, made after these edits, ends after any fetch that they would have made.
        w.panel.baseurl_entry->set_value(QString::fromStdString(working.base_url()));
        w.type(u"-"_s);
        QVERIFY(w.fetched(2));
        QCOMPARE(w.fetches->at(1).at(0).toBool(), true);
        QVERIFY(w.popup_open());
        QCOMPARE(failing.requests().size(), std::size_t(refused ? 0 : 1));
        QCOMPARE(working.requests().size(), std::size_t{1});
        QVERIFY(!failing.wait_for_requests(refused ? 1 : 2, std::chrono::milliseconds(200)));
        QCOMPARE(w.fetches->count(), 2);
    }

    // The fetch waits for the service off the GUI thread: while the reply is held back, timers fire and keys type
    // on, and the list comes in later.
    void fetch_leaves_the_event_loop_turning() {
        LocalServer server([](const Request& request) {
            Reply reply = service_lists(request);
            reply.delay = std::chrono::milliseconds(800);
            return reply;
        });
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(OPENAI, u"sk-slow"_s, QString::fromStdString(server.base_url()));
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
        timer.start();

        int ticks_at_list = -1;
        QObject::connect(w.panel.model_completer, &ModelCompleter::fetch_ended, &timer, [&] { ticks_at_list = ticks; });

        w.type_afresh(u"gpt"_s);
        const int ticks_at_typing = ticks;
        QCOMPARE(w.fetches->count(), 0);
        QVERIFY(!w.popup_open());
        QVERIFY(server.wait_for_requests(1, std::chrono::seconds(10)));
        QTest::qWait(50);
        w.type(u"-"_s);
        QCOMPARE(w.entry()->get_value(), u"gpt-"_s);
        QVERIFY(w.fetched(1));
        // The reply was held back for 800 ms after the request came in; a 10-ms timer ticks many times meanwhile.
        QVERIFY2(ticks_at_list - ticks_at_typing >= 5, qPrintable(QString::number(ticks_at_list - ticks_at_typing)));
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), OPENAI_ROWS);
    }

    // A list fetched elsewhere in the program (a refinement whose model was missing asks anew) is taken at the
    // next edit, the new one over the old, with no fetch of the completer's own. Its rows are made on a worker, and
    // the popup opens with them as they come in, the typing going on meanwhile.
    void list_fetched_elsewhere_is_taken() {
        std::mutex mutex;
        std::string body = OPENAI_LIST;
        LocalServer server([&](const Request&) {
            const std::lock_guard lock(mutex);
            return Reply::json(body);
        });
        const std::string url = server.base_url();
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(OPENAI, u"sk-else"_s, QString::fromStdString(url));
        const providers::ModelSource source = PanelWindow::source(OPENAI, "sk-else", url);
        QVERIFY(providers::fetch_models(source).has_value());

        w.type_afresh(u"gpt"_s);
        QTRY_VERIFY(w.popup_open());
        QCOMPARE(w.offered(), OPENAI_ROWS);

        {
            const std::lock_guard lock(mutex);
            body = json{{"object", "list"},
                        {"data",
                         {{{"id", "gpt-7-sol"}, {"object", "model"}, {"created", 1790000000}},
                          {{"id", "gpt-6-luna"}, {"object", "model"}, {"created", 1760000000}}}}}
                       .dump();
        }
        QVERIFY(providers::fetch_models(source).has_value());
        w.type(u"-"_s);
        QTRY_COMPARE(w.offered(), (QStringList{u"gpt-7-sol"_s, u"gpt-6-luna"_s}));
        QVERIFY(w.popup_open());
        QCOMPARE(w.entry()->get_value(), u"gpt-"_s);

        QVERIFY(!server.wait_for_requests(3, std::chrono::milliseconds(200)));
        QCOMPARE(server.requests().size(), std::size_t{2});
        QCOMPARE(w.fetches->count(), 0);
    }

    // A list that comes in after the writer has left the entry opens nothing; it is there at the next edit.
    void list_after_the_writer_left_waits() {
        LocalServer server([](const Request& request) {
            Reply reply = service_lists(request);
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        PanelWindow w;
        QVERIFY(w.ready());
        w.use(ANTHROPIC, u"sk-left"_s, QString::fromStdString(server.base_url()));
        w.type_afresh(u"claude"_s);
        w.elsewhere->setFocus();
        QTRY_VERIFY(!w.entry()->hasFocus());
        QVERIFY(w.fetched(1));
        QVERIFY(!w.popup_open());
        // Back in the entry, not yet typing.
        w.entry()->setFocus();
        QTRY_VERIFY(w.entry()->hasFocus());
        QVERIFY(!w.popup_open());
        w.type(u"-o"_s);
        QVERIFY(w.popup_open());
        QCOMPARE(w.offered(), QStringList{u"claude-opus-5"_s});
        QCOMPARE(server.requests().size(), std::size_t{1});
    }

    // A fetch in flight when the completer or its entry goes delivers nothing: the outcome is dropped, and the
    // source of the entries that may be gone is not asked again.
    void late_list_reaches_nothing_data() {
        QTest::addColumn<bool>("entry_goes_first");
        QTest::newRow("the completer goes first") << false;
        QTest::newRow("the entry goes first") << true;
    }

    void late_list_reaches_nothing() {
        QFETCH(bool, entry_goes_first);
        LocalServer server([](const Request& request) {
            Reply reply = service_lists(request);
            reply.delay = std::chrono::milliseconds(200);
            return reply;
        });
        const providers::ModelSource source{.provider = utf8(OLLAMA), .api_key = "", .base_url = server.base_url()};
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* entry = new widgets::FlatEntry(&window, u"model id"_s, std::nullopt, 32);
        layout->addWidget(entry);
        const auto asked = std::make_shared<int>(0);
        auto completer = std::make_unique<ModelCompleter>(entry, [asked, source] {
            ++*asked;
            return source;
        });
        QSignalSpy fetches(completer.get(), &ModelCompleter::fetch_ended);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        entry->setFocus();
        QTest::keyClicks(entry, u"llama"_s);
        QCOMPARE(*asked, 5);
        QVERIFY(server.wait_for_requests(1, std::chrono::seconds(10)));

        if (entry_goes_first) {
            delete entry;
        } else {
            completer.reset();
            QCOMPARE(entry->completer(), nullptr);
        }
        QTRY_VERIFY_WITH_TIMEOUT(providers::cached_models(source).has_value(), 10000);
        QTest::qWait(100);
        QCOMPARE(*asked, 5);
        QCOMPARE(fetches.count(), 0);
    }
};

QTEST_MAIN(TestModelCompleter)
#include "test_model_completer.moc"
