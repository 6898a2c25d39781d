// The real window against local servers that misbehave the way real endpoints and proxies do. For each: what the
// user is shown, that the GUI thread's event loop keeps turning while the request is in flight, and that nothing
// else in the window, the settings file or the credential store changes.
#include "gui_stall_probe.h"
#include "providers/chat_clients.h"
#include "providers/model_directory.h"
#include "support/chat_services.h"
#include "support/listed_models.h"
#include "support/local_server.h"
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

using namespace stovrin;
using stovrin::test::GuiStallProbe;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::WindowFixture;
using stovrin::widgets::ProseEdit;
using stovrin::widgets::Theme;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(stovrin::test::Reply)

namespace {

const QString REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");
const QString DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
const QString FAILED = QStringLiteral("\u274C  Error \u2014 see details");
const QString EARLIER_OUTPUT = QStringLiteral("Earlier refined text.");
const QString INPUT = QStringLiteral("  The rain fell.\nIt kept falling.  ");

// Short enough to keep the suite quick; the trickle below stays well inside it between two bytes.
constexpr providers::ClientLimits LIMITS{std::chrono::milliseconds(2000)};
// The GUI thread must never wait for the network, nor take on the reply's work. Between two waits of its event loop
// it works on a processor for 3-7 ms at most here (the repaint after the press: the status line's layout, the
// button, the labels), and is blocked only briefly (a page read from the disk); a wait for one of these servers
// would block it for at least the 300 ms that every scripted reply is held back, and decoding or parsing a reply
// of megabytes would keep it on a processor for tens of ms. Both figures are the thread's own, so other work on the
// machine does not stretch them, except that a virtual machine's stolen time counts as the thread's: one stretch
// was seen at 16 ms while three builds shared the two cores. The sanitizers' slowdown multiplies the work.
#ifndef STOVRIN_STALL_SCALE
#define STOVRIN_STALL_SCALE 1
#endif
constexpr double STALL_CPU_LIMIT_MS = 25.0 * STOVRIN_STALL_SCALE;
constexpr double STALL_BLOCKED_LIMIT_MS = 150.0;
// The press itself saves the settings file and syncs it to the disk, which on a busy disk takes tens of ms.
constexpr double PRESS_BLOCKED_LIMIT_MS = 250.0;

enum class Provider { Anthropic = 0, OpenAI = 1, Ollama = 2, Compatible = 3 };
// Where the request goes: the scripted server, a port that refuses, one that accepts and never reads, or the
// scripted server's address typed without a scheme.
enum class Target { Scripted, Refused, Silent, NoScheme };

std::string openai_reply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// About `bytes` of UTF-8 prose with multi-byte characters in every sentence, in paragraphs or in one line.
std::string prose(std::size_t bytes, bool paragraphs) {
    std::string text;
    text.reserve(bytes + 128);
    for (int paragraph = 0; text.size() < bytes; ++paragraph) {
        if (paragraph > 0 && paragraphs) {
            text += "\n\n";
        }
        for (int sentence = 0; sentence < 12; ++sentence) {
            text += "The caf\u00e9 on the corner \u2014 number " + std::to_string(paragraph) +
                    " \u2014 stayed open late into the night. ";
        }
    }
    return text;
}

QString exact(const QString& text) {
    return QRegularExpression::escape(text);
}

const QString OLLAMA_HINT = QStringLiteral("\n\nIs Ollama running\\? Start it with: ollama serve");
const QString CONNECTION_REFUSED =
    QStringLiteral("Connection failed: Failed to connect to 127\\.0\\.0\\.1 port \\d+ after \\d+ ms: "
                   "(Couldn't connect to server|Connection refused)");
const QString CHECK_BASE_URL = QStringLiteral("\n\nCheck the Base URL in Settings\\.");
const QString IDLE_TIMEOUT = QStringLiteral("Operation timed out after \\d+ milliseconds with 0 bytes received");

// Everything in the window that a refinement must leave alone, apart from the output pane, the button and the
// status line.
struct WindowState {
    QString input, provider, model, key, base_url, style, custom, word_count;
    bool settings_visible = false;

    static WindowState of(StovrinApp& app) {
        return {app.input_text->text(),
                app.provider_var,
                app.model_entry->get_value(),
                app.apikey_entry->get_value(),
                app.baseurl_entry->get_value(),
                app.style_var,
                app.custom_prompt->text(),
                app.word_count_label->text(),
                app.settings_visible};
    }
    bool operator==(const WindowState&) const = default;
};

// The largest stalls over the whole run, for the summary at the end.
struct Figures {
    double stretch_ms = 0; // own part of the longest stretch
    QString stretch_row;
    double cpu_ms = 0; // most time on a processor in one stretch
    QString cpu_row;
    double gap_ms = 0; // longest timer gap
    QString gap_row;
    double baseline_stretch_ms = 0;
    double baseline_gap_ms = 0;
};
Figures figures;

} // namespace

class TestHostileServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        providers::global_init();
        // The idle event loop's own figures on this machine, for comparison with those under a request.
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GuiStallProbe probe;
        QElapsedTimer clock;
        clock.start();
        probe.run([] {}, [&] { return clock.elapsed() >= 2000; }, std::chrono::seconds(10));
        figures.baseline_stretch_ms = probe.longest_stretch().own_ms();
        figures.baseline_gap_ms = probe.longest_gap().wall_ms;
        qInfo("idle event loop over 2 s: %d waits, longest stretch %.2f ms own (%.2f ms running); %d timer ticks, "
              "longest gap %.2f ms (%.2f ms of it waiting for a processor)",
              probe.stretches(), probe.longest_stretch().own_ms(), probe.longest_stretch().cpu_ms, probe.ticks(),
              probe.longest_gap().wall_ms, probe.longest_gap().queued_ms);
    }

    void cleanupTestCase() {
        qInfo("with a request in flight: most processor time in one stretch %.2f ms (%s), longest stretch %.2f ms "
              "own (%s), longest timer gap %.2f ms (%s); idle event loop: %.2f ms and %.2f ms",
              figures.cpu_ms, qPrintable(figures.cpu_row), figures.stretch_ms, qPrintable(figures.stretch_row),
              figures.gap_ms, qPrintable(figures.gap_row), figures.baseline_stretch_ms, figures.baseline_gap_ms);
    }

    // The probe itself: an event loop held up by a handler that sleeps or computes is seen as stalled.
    void probe_sees_a_blocked_event_loop_data() {
        QTest::addColumn<bool>("sleeps");
        QTest::newRow("handler sleeps") << true;
        QTest::newRow("handler computes") << false;
    }

    void probe_sees_a_blocked_event_loop() {
        QFETCH(bool, sleeps);
        constexpr int BLOCK_MS = 50;
        QObject context;
        GuiStallProbe probe;
        qint64 blocked_until = -1;
        QElapsedTimer clock;
        const bool held = probe.run(
            [&] {
                clock.start();
                QTimer::singleShot(20, &context, [&] {
                    if (sleeps) {
                        QThread::msleep(BLOCK_MS);
                    } else {
                        // On the thread's own processor time, so that a busy machine cannot shorten the work.
                        timespec start{};
                        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
                        for (timespec now = start;
                             (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < BLOCK_MS;) {
                            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                        }
                    }
                    blocked_until = clock.elapsed();
                });
            },
            // A little after the block, so that its stretch is among those measured.
            [&] { return blocked_until >= 0 && clock.elapsed() >= blocked_until + 20; }, std::chrono::seconds(10));
        QVERIFY(held);
        qInfo("%s the event loop's waits", probe.sees_waits() ? "sees" : "does not see");
        const double seen = sleeps ? probe.longest_blocked_stretch().blocked_ms() : probe.longest_cpu_stretch().cpu_ms;
        QVERIFY2(seen >= BLOCK_MS * 0.9,
                 qPrintable(QStringLiteral("%1 ms %2, longest gap %3 ms with %4 ms queued")
                                .arg(seen)
                                .arg(sleeps ? QStringLiteral("blocked") : QStringLiteral("running"))
                                .arg(probe.longest_gap().wall_ms)
                                .arg(probe.longest_gap().queued_ms)));
    }

    // Typing in the model entry fetches the service's list of models; with the reply held back, the GUI thread
    // neither waits for it nor takes on more than the popup's own work when it comes, however long the list, and a
    // keystroke with the list there costs it no more.
    void model_list_leaves_the_gui_thread_free_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("entries"); // ids in the body, or in each Anthropic page; 0 the two-model list
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("next"); // typed once the list is open
        QTest::addColumn<int>("requests");

        QTest::newRow("two models") << int(Provider::Compatible) << 0 << u"gpt"_s << u"-"_s << 1;
        // As large as a reply may be.
        QTest::newRow("700,000 ids") << int(Provider::Compatible) << 700'000 << u"g"_s << u"k"_s << 1;
        QTest::newRow("Anthropic, pages of 200,000 ids that never end")
            << int(Provider::Anthropic) << 200'000 << u"g"_s << u"k"_s << 1;
        QTest::newRow("Ollama, 600,000 names") << int(Provider::Ollama) << 600'000 << u"g"_s << u"k"_s << 1;
    }

    void model_list_leaves_the_gui_thread_free() {
        QFETCH(int, provider);
        QFETCH(int, entries);
        QFETCH(QString, typed);
        QFETCH(QString, next);
        QFETCH(int, requests);
        providers::_forget_models();
        const auto count = std::size_t(entries);
        std::string list;
        if (entries == 0) {
            list = nlohmann::json{{"object", "list"},
                                  {"data",
                                   {{{"id", "gpt-6-luna"}, {"created", 1760000000}},
                                    {{"id", "gpt-4o"}, {"created", 1715367049}}}}}
                       .dump();
        } else if (Provider(provider) == Provider::Ollama) {
            list = test::ollama_list(count);
        } else if (Provider(provider) == Provider::Compatible) {
            list = test::openai_list(count);
        }
        std::atomic<std::size_t> pages{0};
        LocalServer server([&](const test::Request&) {
            const std::size_t page = pages++;
            Reply reply = Reply::json(list.empty() ? test::anthropic_page(count, page * count, true) : list);
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        WindowFixture f;
        StovrinApp& app = f.build(LIMITS);
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.apikey_entry->set_value(QStringLiteral("sk-list"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        f.root.show();
        f.root.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        app.model_entry->setFocus();
        app.model_entry->set_value(QString());
        QTRY_VERIFY(app.model_entry->hasFocus());
        QCompleter* completer = app.model_entry->completer();
        QAbstractItemView* popup = completer->popup();

        // The list comes, and the popup opens and paints.
        GuiStallProbe probe;
        const bool opened =
            probe.run([&] { QTest::keyClicks(app.model_entry, typed); }, [&] { return popup->isVisible(); },
                      std::chrono::seconds(60), std::chrono::milliseconds(200));
        QVERIFY2(opened, "the list did not open");
        const auto busiest = probe.longest_cpu_stretch();
        const auto blocked = probe.longest_blocked_stretch();
        qInfo("list in flight %.0f ms: most time on a processor in one stretch %.2f ms, most time blocked %.2f ms; "
              "typing stretch %.2f ms, hand-back stretch %.2f ms (%.2f ms running), longest after it %.2f ms running",
              probe.measured_ms(), busiest.cpu_ms, blocked.blocked_ms(), probe.start_stretch().wall_ms,
              probe.final_stretch().wall_ms, probe.final_stretch().cpu_ms, probe.longest_after().cpu_ms);
        QVERIFY2(busiest.cpu_ms < STALL_CPU_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread worked %1 ms without turning its event loop, on %2")
                                .arg(busiest.cpu_ms)
                                .arg(probe.busiest_events().join(u' '))));
        QVERIFY2(blocked.blocked_ms() < STALL_BLOCKED_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread was blocked for %1 ms").arg(blocked.blocked_ms())));
        const std::pair<const char*, GuiStallProbe::Span> stretches[] = {
            {"the typing", probe.start_stretch()},
            {"the hand-back of the list", probe.final_stretch()},
            {"the longest after it", probe.longest_after()},
        };
        for (const auto& [name, stretch] : stretches) {
            QVERIFY2(stretch.cpu_ms < STALL_CPU_LIMIT_MS && stretch.blocked_ms() < STALL_BLOCKED_LIMIT_MS,
                     qPrintable(QStringLiteral("%1 held the GUI thread for %2 ms on a processor and %3 ms blocked")
                                    .arg(QLatin1String(name))
                                    .arg(stretch.cpu_ms)
                                    .arg(stretch.blocked_ms())));
        }
        // The list came in while the loop turned: the reply was held back for 300 ms, in which the 1-ms timer
        // ticked on; typing that waited for it would have opened the list before the first tick.
        QVERIFY2(probe.ticks() >= 10, qPrintable(QString::number(probe.ticks())));
        QCOMPARE(app.model_entry->get_value(), typed);

        // A keystroke in the entry with the list open: the rows are filtered anew, and the popup repaints.
        const QString both = typed + next;
        const bool narrowed = probe.run([&] { QTest::keyClicks(popup, next); },
                                        [&] { return popup->isVisible() && completer->completionPrefix() == both; },
                                        std::chrono::seconds(10), std::chrono::milliseconds(200));
        QVERIFY2(narrowed, qPrintable(completer->completionPrefix()));
        qInfo("keystroke: %.2f ms on a processor, the longest after it %.2f ms", probe.start_stretch().cpu_ms,
              probe.longest_after().cpu_ms);
        for (const auto& stretch : {probe.start_stretch(), probe.final_stretch(), probe.longest_after()}) {
            QVERIFY2(stretch.cpu_ms < STALL_CPU_LIMIT_MS,
                     qPrintable(QStringLiteral("the keystroke held the GUI thread for %1 ms").arg(stretch.cpu_ms)));
        }
        QCOMPARE(app.model_entry->get_value(), both);
        server.stop();
        QCOMPARE(server.requests().size(), std::size_t(requests));
    }

    void parts_leave_the_gui_thread_free_data() {
        QTest::addColumn<int>("held_ms");   // how long the server holds each reply
        QTest::addColumn<int>("in_flight"); // the most requests the server holds at once
        QTest::newRow("answered at once") << 0 << 0;
        QTest::newRow("each held 300 ms, 4 in flight") << 300 << 4;
    }

    // A text of a hundred parts against a server that echoes each part, at once or after a pause: while the parts
    // come in, side by side and in any order, the GUI thread takes each in and turns its event loop again.
    void parts_leave_the_gui_thread_free() {
        QFETCH(int, held_ms);
        QFETCH(int, in_flight);
        test::ChatServices services;
        services.set_answer({.echo = true});
        if (held_ms > 0) {
            services.set_override([held_ms](const test::Request& request) -> std::optional<Reply> {
                if (request.method != "POST") {
                    return std::nullopt;
                }
                const auto body = nlohmann::json::parse(request.body);
                Reply reply = Reply::json(openai_reply(body.at("messages").back().at("content").get<std::string>()));
                reply.delay = std::chrono::milliseconds(held_ms);
                return reply;
            });
        }
        WindowFixture f;
        StovrinApp& app = f.build(LIMITS);
        app.provider_combo->setCurrentIndex(int(Provider::Compatible));
        app._on_provider_change(int(Provider::Compatible));
        app.model_entry->set_value(QStringLiteral("gpt-4o"));
        app.apikey_entry->set_value(QStringLiteral("sk-parts"));
        app.baseurl_entry->set_value(QString::fromStdString(services.base_url()));
        QStringList paragraphs;
        for (int p = 0; p < 100; ++p) {
            paragraphs << QStringLiteral("Paragraph %1 ").arg(p) + QStringLiteral("walks on and on. ").repeated(170);
        }
        const QString text = paragraphs.join(QStringLiteral("\n\n")).trimmed();
        app.input_text->set_text(text);
        f.root.show();

        GuiStallProbe probe;
        const bool done = probe.run([&] { app.improve_btn->press(); }, [&] { return !app.improve_btn->is_disabled(); },
                                    std::chrono::seconds(120), std::chrono::milliseconds(200));
        QVERIFY2(done, "the refinement did not end");
        QCOMPARE(app.output_text->text(), text);
        int chats = 0;
        for (const test::Request& request : services.requests()) {
            chats += request.method == "POST" ? 1 : 0;
        }
        QCOMPARE(chats, 100);
        if (in_flight > 0) {
            QCOMPARE(int(services.server().most_in_flight()), in_flight);
        }
        const auto busiest = probe.longest_cpu_stretch();
        const auto blocked = probe.longest_blocked_stretch();
        qInfo("100 parts in %.0f ms: most time on a processor in one stretch %.2f ms, most time blocked %.2f ms; "
              "press stretch %.2f ms, the stretch that shows the result %.2f ms (%.2f ms running)",
              probe.measured_ms(), busiest.cpu_ms, blocked.blocked_ms(), probe.start_stretch().wall_ms,
              probe.final_stretch().wall_ms, probe.final_stretch().cpu_ms);
        QVERIFY2(busiest.cpu_ms < STALL_CPU_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread worked %1 ms without turning its event loop, on %2")
                                .arg(busiest.cpu_ms)
                                .arg(probe.busiest_events().join(u' '))));
        QVERIFY2(blocked.blocked_ms() < STALL_BLOCKED_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread was blocked for %1 ms").arg(blocked.blocked_ms())));
    }

    void hostile_server_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("target");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("output");  // the output pane afterwards; empty: as it was
        QTest::addColumn<QString>("message"); // pattern of the error box's text; empty: no box
        QTest::addColumn<int>("requests");    // at the scripted server

        // A reply that would come at once comes after a pause, so that there is a request in flight to watch.
        const auto scripted = [](const char* name, Provider provider, Reply reply, const QString& output,
                                 const QString& message) {
            if (reply.delay.count() == 0 && reply.stall == Reply::Stall::None) {
                reply.delay = std::chrono::milliseconds(300);
            }
            QTest::newRow(name) << int(provider) << int(Target::Scripted) << reply << output << message << 1;
        };

        QTest::newRow("refuses the connection") << int(Provider::Compatible) << int(Target::Refused) << Reply{}
                                                << QString() << CONNECTION_REFUSED + CHECK_BASE_URL << 0;
        QTest::newRow("refuses the connection, Ollama")
            << int(Provider::Ollama) << int(Target::Refused) << Reply{} << QString()
            << CONNECTION_REFUSED + OLLAMA_HINT + CHECK_BASE_URL << 0;
        // Sent over plain HTTP the key would cross the network in clear: nothing leaves, and the user is told
        // what to type.
        const QString no_scheme = QStringLiteral(
            "Connection failed: The base URL must start with http:// or https:// and name a host, for example ");
        QTest::newRow("base URL without a scheme, Anthropic")
            << int(Provider::Anthropic) << int(Target::NoScheme) << Reply{} << QString()
            << exact(no_scheme + QStringLiteral("https://api.anthropic.com")) << 0;
        QTest::newRow("base URL without a scheme, OpenAI")
            << int(Provider::OpenAI) << int(Target::NoScheme) << Reply{} << QString()
            << exact(no_scheme + QStringLiteral("https://api.openai.com")) << 0;
        QTest::newRow("base URL without a scheme, Ollama")
            << int(Provider::Ollama) << int(Target::NoScheme) << Reply{} << QString()
            << exact(no_scheme + QStringLiteral("http://127.0.0.1:11434")) + OLLAMA_HINT << 0;
        QTest::newRow("base URL without a scheme, OpenAI-compatible")
            << int(Provider::Compatible) << int(Target::NoScheme) << Reply{} << QString()
            << exact(no_scheme + QStringLiteral("https://api.openai.com")) << 0;
        QTest::newRow("accepts and never reads")
            << int(Provider::OpenAI) << int(Target::Silent) << Reply{} << QString() << IDLE_TIMEOUT << 0;
        scripted("reads the request and never answers", Provider::Anthropic, Reply::never_answer(), QString(),
                 IDLE_TIMEOUT);

        const std::string small_reply = openai_reply("Refined.");
        Reply stalls = Reply::json(small_reply);
        stalls.stall = Reply::Stall::AfterHeaders;
        scripted("answers headers, then stalls", Provider::Compatible, stalls, QString(),
                 QStringLiteral("Operation timed out after \\d+ milliseconds with 0 out of %1 bytes received")
                     .arg(small_reply.size()));

        Reply cut = Reply::json(small_reply.substr(0, 20));
        cut.content_length = small_reply.size();
        scripted("drops the connection mid-body", Provider::Compatible, cut, QString(),
                 exact(QStringLiteral("transfer closed with %1 bytes remaining to read").arg(small_reply.size() - 20)));

        // Put into the pane whole; a single line of that length is the pane's hardest case. The reply stays just
        // under the 8 MiB that a reply body may have.
        for (const bool paragraphs : {true, false}) {
            const std::string text = prose(8 * 1024 * 1024 - 64 * 1024, paragraphs);
            scripted(paragraphs ? "reply of nearly 8 MiB" : "reply of nearly 8 MiB in one line", Provider::Compatible,
                     Reply::json(openai_reply(text)), QString::fromStdString(text), QString());
        }

        // One byte a second for half a minute: far longer than the idle limit in all, but never idle for as long.
        Reply trickle = Reply::json(R"({"message": {"content": "ok"}})");
        trickle.trickle_bytes = 1;
        trickle.trickle_interval = std::chrono::milliseconds(1000);
        scripted("trickles one byte a second", Provider::Ollama, trickle, QStringLiteral("ok"), QString());

        // A lead byte followed by one that cannot continue it, inside the reply's text.
        std::string bad_utf8 = openai_reply("Fine so far @@");
        const std::size_t bad_at = bad_utf8.find("@@");
        bad_utf8.replace(bad_at, 2, "\xC3\x28");
        scripted("reply is not valid UTF-8", Provider::Compatible, Reply::json(bad_utf8), QString(),
                 exact(QStringLiteral("The reply is not valid UTF-8: byte %1 starts an invalid sequence").arg(bad_at)));
        scripted("error body is not valid UTF-8", Provider::Compatible,
                 Reply::json("Upstream \xFF\xFE failed", 502, "Bad Gateway"), QString(),
                 exact(QStringLiteral("HTTP 502: Upstream \uFFFD\uFFFD failed")));

        Reply plain = Reply::json("Service is warming up, try again.");
        plain.headers = {{"Content-Type", "text/plain"}};
        scripted("success status with a body that is not JSON", Provider::Anthropic, plain, QString(),
                 QStringLiteral("\\[json\\.exception\\.parse_error\\.101\\] parse error at line 1, column 1: .*"));
        scripted("JSON of another shape", Provider::Compatible, Reply::json(R"({"choices": []})"), QString(),
                 exact(QStringLiteral("[json.exception.out_of_range.401] array index 0 is out of range")));

        const std::string html = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
                                 "Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
        Reply gateway = Reply::json(html, 502, "Bad Gateway");
        gateway.headers = {{"Content-Type", "text/html"}};
        scripted("HTML error page of a proxy", Provider::OpenAI, gateway, QString(),
                 exact(QStringLiteral("HTTP 502: ") + QString::fromStdString(html)));

        std::string long_html = "<!DOCTYPE html><html><head><title>Service Unavailable</title></head><body>";
        while (long_html.size() < 4000) {
            long_html += "<p>The server is temporarily unable to service your request \u2014 maintenance.</p>";
        }
        Reply unavailable = Reply::json(long_html, 503, "Service Unavailable");
        unavailable.headers = {{"Content-Type", "text/html"}};
        scripted("long HTML error page is cut after 500 characters", Provider::Anthropic, unavailable, QString(),
                 exact(QStringLiteral("HTTP 503: ") + QString::fromStdString(long_html).left(500)));

        // Just under the 8 MiB that a reply body may have, so that these bodies are read.
        const std::string huge_text(8 * 1024 * 1024 - 64, 'x');
        scripted("huge error body that is not JSON", Provider::Compatible,
                 Reply::json("Error: " + huge_text, 500, "Internal Server Error"), QString(),
                 exact(QStringLiteral("HTTP 500: Error: ") + QString(493, u'x')));
        const std::string huge_json =
            nlohmann::json{{"error", {{"message", "Request too large"}, {"detail", huge_text}}}}.dump();
        scripted("huge JSON error body with a message", Provider::OpenAI, Reply::json(huge_json, 413, "Too Large"),
                 QString(), exact(QStringLiteral("HTTP 413: Request too large")));

        scripted("529 with an empty reason phrase", Provider::Anthropic, Reply::json("null", 529, ""), QString(),
                 exact(QStringLiteral("HTTP 529: ")));
        const std::string overloaded =
            R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})";
        Reply bare_status;
        bare_status.raw =
            "HTTP/1.1 529\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(overloaded.size()) +
            "\r\nConnection: close\r\n\r\n" + overloaded;
        scripted("529 without a reason phrase, Anthropic's body", Provider::Anthropic, bare_status, QString(),
                 exact(QStringLiteral("HTTP 529: Overloaded")));

        // Bodies past 8 MiB are cut off as they come in: a success reply fails in words that name the limit, an
        // error status stands for itself.
        const QString body_limit = exact(QStringLiteral("The reply is larger than 8 MiB; the transfer was stopped."));
        Reply endless = Reply::json("{\"choices\": [{\"message\": {\"content\": \"");
        endless.stream = Reply::Stream::Body;
        scripted("endless reply body", Provider::Compatible, endless, QString(), body_limit);
        Reply endless_error = endless;
        endless_error.status = 500;
        endless_error.reason = "Internal Server Error";
        scripted("endless error body", Provider::Anthropic, endless_error, QString(),
                 exact(QStringLiteral("HTTP 500: Internal Server Error")));
        Reply unterminated = Reply::json("\"");
        unterminated.stream = Reply::Stream::Body;
        unterminated.stream_bytes = 50'000'000;
        unterminated.content_length = 50'000'001;
        scripted("50 MB unterminated JSON string", Provider::Ollama, unterminated, QString(), body_limit);
        // Shown whole. A pattern that spelt the message out, or counted its sentences, would be too large to
        // compile: this one takes the sentence over and over, and looks ahead for the exact length in characters.
        const std::string sentence = "The caf\u00e9 on the corner \u2014 stayed open late into the night.";
        std::string long_message;
        while (long_message.size() < 1024 * 1024) {
            long_message += sentence;
        }
        const qsizetype shown_length =
            QStringLiteral("HTTP 400: ").size() + QString::fromStdString(long_message).size();
        scripted("1 MiB error message in one line", Provider::OpenAI,
                 Reply::json(nlohmann::json{{"error", {{"message", long_message}}}}.dump(), 400, "Bad Request"),
                 QString(),
                 QStringLiteral("(?=(?:.{60000}){%1}.{%2}\\z)HTTP 400: (?:%3)+")
                     .arg(shown_length / 60000)
                     .arg(shown_length % 60000)
                     .arg(exact(QString::fromStdString(sentence))));

        // U+0000 would end the text for the screen reader, the clipboard and the error box, and the other C0
        // controls have no place in prose: they come out as U+FFFD.
        scripted("reply holds U+0000 and other control characters", Provider::Compatible,
                 Reply::json(openai_reply(std::string("Refined") + '\0' + " text\x07.\tDone.")),
                 QStringLiteral("Refined\uFFFD text\uFFFD.\tDone."), QString());
        scripted("error message holds U+0000", Provider::Anthropic,
                 Reply::json(R"({"type": "error", "error": {"type": "invalid_request_error", "message": )"
                             R"("visible\u0000hidden"}})",
                             400, "Bad Request"),
                 QString(), exact(QStringLiteral("HTTP 400: visible\uFFFDhidden")));

        // The status is the final response's: a trailer of a chunked body that starts as a status line (libcurl
        // takes it for a field, as it has a colon) has no say.
        const std::string refined = openai_reply("Refined.");
        char chunk_size[16];
        std::snprintf(chunk_size, sizeof chunk_size, "%zx", refined.size());
        Reply trailer;
        trailer.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n" +
                      std::string(chunk_size) + "\r\n" + refined + "\r\n0\r\nHTTP/1.1 500 Upstream: failed\r\n\r\n";
        scripted("chunked reply whose trailer looks like a status line", Provider::Compatible, trailer,
                 QStringLiteral("Refined."), QString());

        Reply redirect = Reply::json("<a href=\"/v1/chat/completions\">Moved</a>.", 307, "Temporary Redirect");
        redirect.headers = {{"Location", "/v1/chat/completions"}, {"Content-Type", "text/html"}};
        scripted("redirect is not followed", Provider::Compatible, redirect, QString(),
                 exact(QStringLiteral("HTTP 307: <a href=\"/v1/chat/completions\">Moved</a>.")));
    }

    void hostile_server() {
        QFETCH(int, provider);
        QFETCH(int, target);
        QFETCH(Reply, reply);
        QFETCH(QString, output);
        QFETCH(QString, message);
        QFETCH(int, requests);

        LocalServer server([reply](const test::Request&) { return reply; });
        std::string base_url = server.base_url();
        if (Target(target) == Target::Refused) {
            base_url = LocalServer::refused_url();
        } else if (Target(target) == Target::NoScheme) {
            base_url = "127.0.0.1:" + std::to_string(server.port());
        } else if (Target(target) == Target::Silent) {
            base_url = "http://127.0.0.1:" + std::to_string(LocalServer::silent_port());
        }

        WindowFixture f;
        StovrinApp& app = f.build(LIMITS);
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.model_entry->set_value(QStringLiteral("model-x"));
        app.apikey_entry->set_value(QStringLiteral("sk-hostile"));
        app.baseurl_entry->set_value(QString::fromStdString(base_url));
        app.input_text->set_text(INPUT);
        app._update_word_count();
        app.output_text->set_text(EARLIER_OUTPUT);
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));

        const WindowState before = WindowState::of(app);
        QByteArray saved_settings;
        std::size_t store_writes = 0;
        QStringList files;
        double press_ms = 0;
        GuiStallProbe probe;
        const bool ended = probe.run(
            [&] {
                QElapsedTimer handler;
                handler.start();
                QTest::mousePress(app.improve_btn, Qt::LeftButton);
                QTest::mouseRelease(app.improve_btn, Qt::LeftButton);
                press_ms = static_cast<double>(handler.nsecsElapsed()) / 1e6;
                saved_settings = f.read_config();
                store_writes = f.store.writes().size();
                files = QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden);
            },
            [&] { return app.status_var != REFINING; }, std::chrono::seconds(90), std::chrono::milliseconds(200));
        QVERIFY2(ended, "the refinement did not end");

        const auto stretch = probe.longest_stretch();
        const auto gap = probe.longest_gap();
        qInfo("in flight %.0f ms: longest of %d stretches %.2f ms own (%.2f ms running), %.0f ms after the press "
              "stretch began; longest of %d timer gaps %.2f ms (%.2f ms of it waiting for a processor); press stretch "
              "%.2f ms (handler %.2f ms); hand-back stretch %.2f ms, longest after it %.2f ms",
              probe.measured_ms(), probe.stretches(), stretch.own_ms(), stretch.cpu_ms,
              stretch.at_ms - probe.start_stretch().at_ms, probe.ticks(), gap.wall_ms, gap.queued_ms,
              probe.start_stretch().wall_ms, press_ms, probe.final_stretch().wall_ms, probe.longest_after().wall_ms);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        if (stretch.own_ms() > figures.stretch_ms) {
            figures.stretch_ms = stretch.own_ms();
            figures.stretch_row = row;
        }
        if (gap.wall_ms > figures.gap_ms) {
            figures.gap_ms = gap.wall_ms;
            figures.gap_row = row;
        }
        const auto busiest = probe.longest_cpu_stretch();
        const auto blocked = probe.longest_blocked_stretch();
        qInfo("most time on a processor in one stretch %.2f ms (at %.0f ms, on %s), most time blocked %.2f ms (at "
              "%.0f ms)",
              busiest.cpu_ms, busiest.at_ms - probe.start_stretch().at_ms,
              qPrintable(probe.busiest_events().join(u' ')), blocked.blocked_ms(),
              blocked.at_ms - probe.start_stretch().at_ms);
        if (busiest.cpu_ms > figures.cpu_ms) {
            figures.cpu_ms = busiest.cpu_ms;
            figures.cpu_row = row;
        }
        QVERIFY2(busiest.cpu_ms < STALL_CPU_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread worked %1 ms without turning its event loop, on %2")
                                .arg(busiest.cpu_ms)
                                .arg(probe.busiest_events().join(u' '))));
        QVERIFY2(blocked.blocked_ms() < STALL_BLOCKED_LIMIT_MS,
                 qPrintable(QStringLiteral("the GUI thread was blocked for %1 ms").arg(blocked.blocked_ms())));
        const auto press = probe.start_stretch();
        QVERIFY2(press.cpu_ms < STALL_CPU_LIMIT_MS && press.blocked_ms() < PRESS_BLOCKED_LIMIT_MS,
                 qPrintable(QStringLiteral("the press held the GUI thread for %1 ms on a processor and %2 ms blocked")
                                .arg(press.cpu_ms)
                                .arg(press.blocked_ms())));

        // What the user is shown.
        if (message.isEmpty()) {
            QCOMPARE(app.status_var, DONE);
            QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
            QCOMPARE(f.error_boxes, QStringList());
            QCOMPARE(app.output_text->text().size(), output.size());
            QVERIFY(app.output_text->text() == output);
        } else {
            QCOMPARE(app.status_var, FAILED);
            QCOMPARE(app.status_color, Theme::name(Theme::ERROR));
            QCOMPARE(f.error_boxes.size(), 1);
            const QString prefix = QStringLiteral("Request Failed|");
            QVERIFY(f.error_boxes[0].startsWith(prefix));
            const QString shown = f.error_boxes[0].mid(prefix.size());
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(message));
            QVERIFY2(pattern.match(shown).hasMatch(), qPrintable(shown.left(2000)));
            QCOMPARE(app.output_text->text(), EARLIER_OUTPUT);
        }
        QVERIFY(!app.improve_btn->is_disabled());

        // And nothing else: the window's other values, the settings file as saved at the press, the key store,
        // the folder of the settings file, and no second request.
        QVERIFY(WindowState::of(app) == before);
        QVERIFY(!saved_settings.isEmpty());
        QCOMPARE(f.read_config(), saved_settings);
        QCOMPARE(f.store.writes().size(), store_writes);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), files);
        server.stop();
        QCOMPARE(int(server.requests().size()), requests);
        if (Target(target) == Target::NoScheme) {
            QCOMPARE(server.connections(), std::size_t{0});
        }
    }

    // A line of a mebibyte without a break opportunity, shown as a result or loaded from a file: in no stretch does
    // the GUI thread lay out more of it than the pane shows.
    void long_line_leaves_the_gui_thread_free_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loaded"); // into the input pane from a file, or into the output pane as a result
        const QString letters(1024 * 1024, u'a');
        const QString zeros(1024 * 1024, QChar(0));
        QTest::newRow("1 MiB of a as a result") << letters << false;
        QTest::newRow("1 MiB of U+0000 as a result") << zeros << false;
        QTest::newRow("1 MiB of a loaded") << letters << true;
        QTest::newRow("1 MiB of U+0000 loaded") << zeros << true;
    }

    void long_line_leaves_the_gui_thread_free() {
        QFETCH(QString, text);
        QFETCH(bool, loaded);
        const std::string reply_text = text.toStdString();
        LocalServer server([&reply_text](const test::Request&) {
            Reply reply = Reply::json(openai_reply(reply_text));
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        WindowFixture f;
        StovrinApp& app = f.build(LIMITS);
        app.provider_combo->setCurrentIndex(int(Provider::Compatible));
        app._on_provider_change(int(Provider::Compatible));
        app.model_entry->set_value(QStringLiteral("model-x"));
        app.apikey_entry->set_value(QStringLiteral("sk-long-line"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app.input_text->set_text(INPUT);
        app.output_text->set_text(EARLIER_OUTPUT);
        QFile file(f.dir.filePath(QStringLiteral("long line.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size());
        file.close();
        f.next_open_name = file.fileName();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));

        ProseEdit* pane = loaded ? app.input_text : app.output_text;
        const auto outcome = [&] {
            return loaded ? app.status_var.contains(QStringLiteral("Loaded")) : app.status_var != REFINING;
        };
        // The pane lays the text out when it paints it, which may come after the outcome: the run ends with the
        // stretch of that paint.
        struct PaintCounter final : QObject {
            std::function<bool()> counting;
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint && counting() ? 1 : 0;
                return false;
            }
        } painted;
        painted.counting = outcome;
        pane->viewport()->installEventFilter(&painted);

        GuiStallProbe probe;
        const bool ended = probe.run(
            [&] {
                if (loaded) {
                    app.load_btn->press();
                } else {
                    app.improve_btn->press();
                }
            },
            [&] { return painted.paints > 0; }, std::chrono::seconds(90), std::chrono::milliseconds(500));
        QVERIFY2(ended, qPrintable(app.status_var));
        const std::pair<const char*, GuiStallProbe::Span> stretches[] = {
            {"the press", probe.start_stretch()},
            {"the busiest before the paint of the outcome", probe.longest_cpu_stretch()},
            {"the paint of the outcome", probe.final_stretch()},
            {"the longest after it", probe.longest_after()},
        };
        for (const auto& [name, stretch] : stretches) {
            qInfo("%s: %.2f ms on a processor, %.2f ms blocked", name, stretch.cpu_ms, stretch.blocked_ms());
        }
        for (const auto& [name, stretch] : stretches) {
            QVERIFY2(stretch.cpu_ms < STALL_CPU_LIMIT_MS,
                     qPrintable(QStringLiteral("the GUI thread worked %1 ms without turning its event loop in %2")
                                    .arg(stretch.cpu_ms)
                                    .arg(QLatin1String(name))));
        }

        pane->viewport()->removeEventFilter(&painted);
        const QString shown = pane->text();
        // A reply's U+0000 may come out as U+FFFD; a file's stays.
        QVERIFY(shown == text || (!loaded && text.front() == QChar(0) && shown == QString(text.size(), QChar(0xFFFD))));
        QCOMPARE((loaded ? app.output_text : app.input_text)->text(), loaded ? EARLIER_OUTPUT : INPUT);
        server.stop();
    }
};

QTEST_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
