#include "providers/chat_clients.h"
#include "providers/errors.h"
#include "providers/model_directory.h"
#include "support/chat_services.h"
#include "support/local_server.h"
#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace stovrin;
using stovrin::test::LocalServer;
using stovrin::test::Reply;
using stovrin::test::WindowFixture;
using stovrin::widgets::Theme;

namespace {

const QString DONE = QStringLiteral("\u2705  Done \u2014 prose refined!");
const QString REFINING = QStringLiteral("\u23F3  Refining your prose\u2026");
const QString FAILED = QStringLiteral("\u274C  Error \u2014 see details");
const QString CUT = QStringLiteral("\u26A0  Cut off at the model's length limit");

// Paragraphs of about a thousand tokens each, so that each is a part of its own: "Part 1 ...", "Part 2 ...".
QString four_parts() {
    QStringList paragraphs;
    for (int p = 1; p <= 4; ++p) {
        paragraphs << (QStringLiteral("Part %1 ").arg(p) + QStringLiteral("opens slowly. ").repeated(230)).trimmed();
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

// Which of four_parts a request carries.
int part_number(const refine::RefinementRequest& request) {
    return request.user_text.starts_with("Part ") ? request.user_text[5] - '0' : 0;
}

// A gate that a worker waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

std::string openai_reply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// The index of a region among the main area's laid-out children.
int region_index(StovrinApp& app, QWidget* region) {
    auto* layout = app.main->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->widget() == region) {
            return i;
        }
    }
    return -1;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { providers::global_init(); }

    void start_state() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QCOMPARE(f.root.windowTitle(), QStringLiteral("Stovrin"));
        QCOMPARE(f.root.size(), QSize(1020, 820));
        QCOMPARE(f.root.minimumSize(), QSize(780, 640));
        QCOMPARE(f.root.palette().color(QPalette::Window), Theme::color(Theme::BG));
        QVERIFY(app.settings_visible);
        QVERIFY(!app._settings_slot->isHidden());
        QCOMPARE(app.provider_var, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(app.provider_combo->currentText(), QStringLiteral("Anthropic (Claude)"));
        QStringList items;
        for (int i = 0; i < app.provider_combo->count(); ++i) {
            items << app.provider_combo->itemText(i);
        }
        QCOMPARE(items, (QStringList{QStringLiteral("Anthropic (Claude)"), QStringLiteral("OpenAI (GPT)"),
                                     QStringLiteral("Ollama (Local)"), QStringLiteral("OpenAI-Compatible")}));
        QCOMPARE(app.model_entry->get_value(), QStringLiteral("claude-sonnet-5-5"));
        QCOMPARE(app.apikey_entry->get_value(), QString());
        QVERIFY(app.apikey_entry->_showing_placeholder);
        QVERIFY(app.apikey_entry->text().endsWith(QStringLiteral("... or your key here")));
        QCOMPARE(app.baseurl_entry->text(), QStringLiteral("Leave blank to use default"));
        QCOMPARE(app.style_var, QStringLiteral("Literary Fiction"));
        QCOMPARE(app.style_buttons.at(QStringLiteral("Literary Fiction"))->background(),
                 Theme::name(Theme::ACCENT_DIM));
        QCOMPARE(app.style_buttons.at(QStringLiteral("Custom"))->background(), Theme::name(Theme::BG_CARD));
        QVERIFY(app.custom_frame->isHidden());
        QCOMPARE(app.custom_prompt->text(), QString());
        QCOMPARE(app.input_text->text(), QString());
        QCOMPARE(app.output_text->text(), QString());
        QCOMPARE(app.word_count_var, QStringLiteral("0 words"));
        QCOMPARE(app.word_count_label->text(), QStringLiteral("0 words"));
        QCOMPARE(app.status_var, QStringLiteral("Ready"));
        QCOMPARE(app.status_color, Theme::name(Theme::FG_DIM));
        QCOMPARE(app.status_label->palette().color(QPalette::WindowText), Theme::color(Theme::FG_DIM));
        QVERIFY(!app.improve_btn->is_disabled());
        // Nothing is written at start.
        QVERIFY(!QFile::exists(f.config_file()));
    }

    void layout_of_the_window() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        // Regions in their fixed order; the custom prompt frame stands directly below the style bar.
        QCOMPARE(region_index(app, app._settings_slot), 0);
        QCOMPARE(region_index(app, app.style_bar), 1);
        QCOMPARE(region_index(app, app.custom_frame), 2);
        QCOMPARE(region_index(app, app.pane), 3);
        // Both cards ask for the same height, so they start equal.
        const QList<int> sizes = app.pane->sizes();
        QCOMPARE(sizes.size(), 2);
        QVERIFY2(std::abs(sizes[0] - sizes[1]) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(sizes[0]).arg(sizes[1])));
        // Only the split pane takes a change of the window's height.
        const int bar_height = app.style_bar->height();
        const int header_top = app.main->y();
        const int pane_height = app.pane->height();
        f.root.resize(1020, 720);
        QTRY_COMPARE(app.pane->height(), pane_height - 100);
        QCOMPARE(app.style_bar->height(), bar_height);
        QCOMPARE(app.main->y(), header_top);
        // The window cannot shrink below its minimum, and the style bar never wraps into a second row.
        f.root.resize(100, 100);
        QTRY_COMPARE(f.root.size(), QSize(780, 640));
        QCOMPARE(app.style_bar->height(), bar_height);
    }

    void sash_split_is_kept_in_proportion() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        const QList<int> before = app.pane->sizes();
        const int total = before[0] + before[1];
        app.pane->setSizes({total / 4, total - total / 4});
        f.root.resize(1020, 820 + 200);
        QTRY_VERIFY(app.pane->sizes()[0] + app.pane->sizes()[1] >= total + 199);
        const QList<int> after = app.pane->sizes();
        const double ratio = double(after[0]) / double(after[0] + after[1]);
        QVERIFY2(std::abs(ratio - 0.25) < 0.01, qPrintable(QString::number(ratio)));
    }

    void improve_is_refused_until_the_inputs_are_complete_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("base_url");
        QTest::addColumn<bool>("panel_hidden");
        QTest::addColumn<QString>("status");

        const QString no_text = QStringLiteral("\u26A0  Paste some text first");
        const QString no_model = QStringLiteral("\u26A0  Enter a model name in Settings");
        const QString no_key = QStringLiteral("\u26A0  Enter your API key in Settings");
        const QString no_base_url = QStringLiteral("\u26A0  Enter a base URL in Settings");
        QTest::newRow("empty input") << QString() << 0 << QStringLiteral("m") << QString() << QString() << false
                                     << no_text;
        QTest::newRow("white space input, panel stays hidden")
            << QStringLiteral(" \n\t\u3000 ") << 0 << QString() << QString() << QString() << true << no_text;
        QTest::newRow("model before key")
            << QStringLiteral("Text") << 1 << QStringLiteral("   ") << QString() << QString() << true << no_model;
        QTest::newRow("key needed, panel hidden") << QStringLiteral("Text") << 1 << QStringLiteral("gpt-4o")
                                                  << QStringLiteral("  ") << QString() << true << no_key;
        QTest::newRow("key needed, panel shown")
            << QStringLiteral("Text") << 3 << QStringLiteral("m") << QString() << QString() << false << no_key;
        // OpenAI-Compatible has no service of its own to fall back on; the others do.
        QTest::newRow("base URL needed, panel hidden")
            << QStringLiteral("Text") << 3 << QStringLiteral("m") << QStringLiteral("sk-other") << QString() << true
            << no_base_url;
        QTest::newRow("base URL needed, panel shown")
            << QStringLiteral("Text") << 3 << QStringLiteral("m") << QStringLiteral("sk-other")
            << QStringLiteral(" \t ") << false << no_base_url;
        QTest::newRow("model before base URL")
            << QStringLiteral("Text") << 3 << QString() << QStringLiteral("sk-other") << QString() << true << no_model;
        QTest::newRow("key before base URL")
            << QStringLiteral("Text") << 3 << QStringLiteral("m") << QString() << QString() << true << no_key;
    }

    void improve_is_refused_until_the_inputs_are_complete() {
        QFETCH(QString, input);
        QFETCH(int, provider);
        QFETCH(QString, model);
        QFETCH(QString, key);
        QFETCH(QString, base_url);
        QFETCH(bool, panel_hidden);
        QFETCH(QString, status);

        WindowFixture f;
        std::atomic<int> sent{0};
        f.send = [&sent](const refine::RefinementRequest&) {
            ++sent;
            return providers::ChatReply{"Refined.", false};
        };
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.input_text->set_text(input);
        app.model_entry->set_value(model);
        app.apikey_entry->set_value(key);
        app.baseurl_entry->set_value(base_url);
        if (panel_hidden) {
            app._settings_slot->hide();
            app.settings_visible = false;
        }
        f.root.show();
        QApplication::setActiveWindow(&f.root);
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        app.input_text->setFocus();
        app.improve_btn->press();

        QCOMPARE(app.status_var, status);
        QCOMPARE(app.status_color, Theme::name(Theme::WARNING));
        QVERIFY(!app.improve_btn->is_disabled());
        QVERIFY(!QFile::exists(f.config_file())); // nothing saved
        const bool input_refused = status.contains(QStringLiteral("Paste"));
        // Only a missing model, key or base URL shows a hidden panel; an empty input leaves it as it was.
        QCOMPARE(app.settings_visible, input_refused ? !panel_hidden : true);
        QCOMPARE(app._settings_slot->isHidden(), !app.settings_visible);
        // The keyboard goes where the writer fills in what is missing; an empty input keeps it there.
        const std::map<QString, QWidget*> entries{
            {QStringLiteral("\u26A0  Enter a model name in Settings"), app.model_entry},
            {QStringLiteral("\u26A0  Enter your API key in Settings"), app.apikey_entry},
            {QStringLiteral("\u26A0  Enter a base URL in Settings"), app.baseurl_entry}};
        const auto entry = entries.find(status);
        QWidget* const missing = entry != entries.end() ? entry->second : app.input_text;
        QTRY_COMPARE(QApplication::focusWidget(), missing);
        QVERIFY(f.store.writes().empty());
        // A refinement started would have reached the worker's call by now.
        QTest::qWait(50);
        QCOMPARE(sent.load(), 0);
    }

    void refinement_shows_the_reply_exactly() {
        LocalServer server([](const test::Request&) {
            Reply reply = Reply::json(openai_reply("  Refined \u00e9 text\n"));
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(3);
        app._on_provider_change(3);
        app.model_entry->set_value(QStringLiteral(" my-model "));
        app.apikey_entry->set_value(QStringLiteral(" sk-secret "));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url() + "/"));
        app.input_text->set_text(QStringLiteral("\n  The cat sat.\n\tOn the mat.  \n"));

        app.improve_btn->press();
        QVERIFY(app.improve_btn->is_disabled());
        QCOMPARE(app.status_var, REFINING);
        QCOMPARE(app.status_color, Theme::name(Theme::ACCENT));
        QVERIFY(QFile::exists(f.config_file())); // saved before the worker starts
        app.improve_btn->press();                // ignored while the first runs

        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCOMPARE(app.status_color, Theme::name(Theme::SUCCESS));
        QCOMPARE(app.output_text->text(), QStringLiteral("  Refined \u00e9 text\n"));
        QVERIFY(!app.improve_btn->is_disabled());

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].path, std::string("/v1/chat/completions"));
        QCOMPARE(requests[0].header("Authorization").value_or(""), std::string("Bearer sk-secret"));
        const auto body = nlohmann::ordered_json::parse(requests[0].body);
        QCOMPARE(body["model"].get<std::string>(), std::string("my-model"));
        QCOMPARE(body["messages"][1]["content"].get<std::string>(), std::string("The cat sat.\n\tOn the mat."));
        QVERIFY(body["messages"][0]["content"].get<std::string>().starts_with(
            "You are a masterful prose editor specializing in literary fiction."));
    }

    void style_changes_during_a_run_do_not_reach_it() {
        LocalServer server([](const test::Request&) {
            Reply reply = Reply::json(R"({"message": {"role": "assistant", "content": "ok"}})");
            reply.delay = std::chrono::milliseconds(300);
            return reply;
        });
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(2);
        app._on_provider_change(2); // Ollama needs no key
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app._select_style(QStringLiteral("Custom"));
        app.custom_prompt->set_text(QStringLiteral("\n  Be terse.\nVery.  \n"));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        app._select_style(QStringLiteral("Romance"));
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QVERIFY(!requests[0].header("Authorization"));
        QVERIFY(!requests[0].header("x-api-key"));
        const auto body = nlohmann::ordered_json::parse(requests[0].body);
        QCOMPARE(body["messages"][0]["content"].get<std::string>(), std::string("Be terse.\nVery."));
    }

    void system_prompt_for_each_style_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("prompt_start");
        const QString fallback = QStringLiteral("Improve this prose. Return ONLY the improved text.");
        QTest::newRow("custom, empty") << QStringLiteral("Custom") << QString() << fallback;
        QTest::newRow("custom, white space") << QStringLiteral("Custom") << QStringLiteral(" \n ") << fallback;
        QTest::newRow("unknown style") << QStringLiteral("Noir") << QStringLiteral("ignored") << fallback;
        QTest::newRow("case counts") << QStringLiteral("romance") << QString() << fallback;
        QTest::newRow("preset") << QStringLiteral("Punchy & Modern") << QString()
                                << QStringLiteral("You are a prose editor for sharp, contemporary fiction.");
    }

    void system_prompt_for_each_style() {
        QFETCH(QString, style);
        QFETCH(QString, custom);
        QFETCH(QString, prompt_start);
        WindowFixture f;
        StovrinApp& app = f.build();
        app.style_var = style;
        app.custom_prompt->set_text(custom);
        QVERIFY2(app._get_system_prompt().startsWith(prompt_start), qPrintable(app._get_system_prompt()));
    }

    // A reply that stopped at the model's length limit is kept, never reported as done.
    void reply_cut_at_the_length_limit_is_kept_with_a_warning_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("cut");
        const QByteArray thinking = R"({"type": "thinking", "thinking": "", "signature": "c2ln"}, )";
        QTest::newRow("anthropic, max_tokens") << 0
                                               << R"({"content": [)" + thinking +
                                                      R"({"type": "text", "text": "The first half"}], )"
                                                      R"("stop_reason": "max_tokens"})"
                                               << true;
        QTest::newRow("anthropic, end_turn") << 0
                                             << R"({"content": [)" + thinking +
                                                    R"({"type": "text", "text": "The first half"}], )"
                                                    R"("stop_reason": "end_turn"})"
                                             << false;
        QTest::newRow("openai, length")
            << 1
            << QByteArray(R"({"choices": [{"message": {"content": "The first half"}, "finish_reason": "length"}]})")
            << true;
        QTest::newRow("ollama, length")
            << 2 << QByteArray(R"({"message": {"content": "The first half"}, "done": true, "done_reason": "length"})")
            << true;
        QTest::newRow("ollama, stop")
            << 2 << QByteArray(R"({"message": {"content": "The first half"}, "done": true, "done_reason": "stop"})")
            << false;
    }

    void reply_cut_at_the_length_limit_is_kept_with_a_warning() {
        QFETCH(int, provider);
        QFETCH(QByteArray, reply);
        QFETCH(bool, cut);
        LocalServer server([reply](const test::Request&) { return Reply::json(reply.toStdString()); });
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app.output_text->set_text(QStringLiteral("earlier result"));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_VERIFY_WITH_TIMEOUT(!app.improve_btn->is_disabled(), 10000);
        QCOMPARE(app.output_text->text(), QStringLiteral("The first half"));
        QCOMPARE(app.status_var, cut ? CUT : DONE);
        QCOMPARE(app.status_color, Theme::name(cut ? Theme::WARNING : Theme::SUCCESS));
        QVERIFY(f.error_boxes.isEmpty());
    }

    // A retired model fails with the service's words and the models it offers instead.
    void retired_model_names_the_current_ones() {
        LocalServer server([](const test::Request& request) {
            if (request.method == "GET") {
                return Reply::json(R"({"data": [{"type": "model", "id": "claude-sonnet-5-5", "display_name": "S"}, )"
                                   R"({"type": "model", "id": "claude-haiku-5-5", "display_name": "H"}], )"
                                   R"("has_more": false})");
            }
            return Reply::json(R"({"type": "error", "error": {"type": "not_found_error", )"
                               R"("message": "model: claude-sonnet-4-20250514"}})",
                               404, "Not Found");
        });
        providers::_forget_models();
        WindowFixture f;
        StovrinApp& app = f.build();
        app.model_entry->set_value(QStringLiteral("claude-sonnet-4-20250514"));
        app.apikey_entry->set_value(QStringLiteral("sk-ant-test"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(f.error_boxes.size(), 1, 10000);
        QCOMPARE(f.error_boxes[0], QStringLiteral("Request Failed|HTTP 404: model: claude-sonnet-4-20250514\n\n"
                                                  "Models the service offers now, newest first: claude-sonnet-5-5, "
                                                  "claude-haiku-5-5."));
        QCOMPARE(app.status_var, FAILED);
    }

    // A chapter longer than one reply, against services that hold to their limits (a reply of 4,096 tokens with
    // the thinking counted, Ollama's context of 4,096 for prompt and reply): it comes back whole and in order
    // through each provider, every request in the provider's own form.
    void chapter_comes_back_whole_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::string>("path");
        QTest::newRow("anthropic") << 0 << QStringLiteral("claude-sonnet-5-5") << std::string("/v1/messages");
        QTest::newRow("openai") << 1 << QStringLiteral("gpt-6-luna") << std::string("/v1/chat/completions");
        QTest::newRow("ollama") << 2 << QStringLiteral("llama3.2") << std::string("/api/chat");
        QTest::newRow("compatible") << 3 << QStringLiteral("gpt-4o") << std::string("/v1/chat/completions");
    }

    void chapter_comes_back_whole() {
        QFETCH(int, provider);
        QFETCH(QString, model);
        QFETCH(std::string, path);
        test::ChatServices services;
        services.set_answer({.echo = true});
        // A current Claude model that thinks at length.
        services.put_model(test::Service::Anthropic,
                           {.id = "claude-sonnet-5-5", .thinking_tokens = 1500, .context_tokens = 200000});
        providers::_forget_second_forms();
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.model_entry->set_value(model);
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.baseurl_entry->set_value(QString::fromStdString(services.base_url()));
        QString chapter;
        for (int p = 0; p < 100; ++p) {
            chapter += p > 0 ? QStringLiteral("\n\n") : QString();
            for (int s = 0; s < 6; ++s) {
                chapter += QStringLiteral("%1Paragraph %2 holds sentence %3, which runs on for ten words.")
                               .arg(s > 0 ? QStringLiteral(" ") : QString())
                               .arg(p)
                               .arg(s);
            }
        }
        app.input_text->set_text(chapter);
        app.improve_btn->press();
        QTRY_VERIFY_WITH_TIMEOUT(!app.improve_btn->is_disabled(), 60000);
        QVERIFY(f.error_boxes.isEmpty());
        QCOMPARE(app.status_var, DONE);
        QCOMPARE(app.output_text->text(), chapter);
        int chats = 0;
        for (const test::Request& request : services.requests()) {
            if (request.method == "POST") {
                ++chats;
                QCOMPARE(request.path, path);
            }
        }
        QVERIFY2(chats >= 8, qPrintable(QString::number(chats)));
        QCOMPARE(app.input_text->text(), chapter);
    }

    // While a text in parts is refined, the status names the part under way and how many there are.
    void progress_names_the_part() {
        Gate gate;
        std::atomic<int> sends = 0;
        WindowFixture f;
        f.send = [&](const refine::RefinementRequest& request) {
            ++sends;
            if (part_number(request) == 2) {
                gate.wait();
            }
            return providers::ChatReply{"R" + std::to_string(part_number(request)) + "."};
        };
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.input_text->set_text(four_parts());
        app.improve_btn->press();
        // The parts beside the held one come in.
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, REFINING + QStringLiteral(" 3 of 4 parts done"), 10000);
        QCOMPARE(app.status_color, Theme::name(Theme::ACCENT));
        // Nothing is shown before the last part is in.
        QCOMPARE(app.output_text->text(), QString());
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCOMPARE(app.output_text->text(), QStringLiteral("R1.\n\nR2.\n\nR3.\n\nR4."));
        QCOMPARE(sends.load(), 4);
    }

    // A part that fails hands in the parts before it and names itself in the box; with no part in yet, the output
    // pane stays as it was.
    void failure_at_a_part_data() {
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        // A part that fails stands as written in its place (its number stands in the output column).
        for (int k = 1; k <= 4; ++k) {
            QStringList output{QStringLiteral("R1."), QStringLiteral("R2."), QStringLiteral("R3."),
                               QStringLiteral("R4.")};
            output[k - 1] = QString::number(k);
            QTest::addRow("part %d", k)
                << k << output.join(QStringLiteral("\n\n"))
                << QStringLiteral("\u274C  Error \u2014 3 of 4 parts refined; part %1 stands as written, see details")
                       .arg(k)
                << QStringLiteral("HTTP 500: boom\n\nPart %1 of 4 failed. In the refined text, part %1 stands as "
                                  "written; the other 3 parts are refined.")
                       .arg(k);
        }
        QTest::newRow("every part") << 0 << QStringLiteral("earlier result") << FAILED
                                    << QStringLiteral("HTTP 500: boom\n\nParts 1\u20134 of 4 failed.");
    }

    void failure_at_a_part() {
        QFETCH(int, failing);
        QFETCH(QString, output);
        QFETCH(QString, status);
        QFETCH(QString, message);
        std::atomic<int> sends = 0;
        WindowFixture f;
        f.send = [&](const refine::RefinementRequest& request) {
            ++sends;
            if (failing == 0 || part_number(request) == failing) {
                // After the others are in, or under way when every part fails.
                std::this_thread::sleep_for(std::chrono::milliseconds(failing == 0 ? 200 : 300));
                throw std::runtime_error("HTTP 500: boom");
            }
            return providers::ChatReply{"R" + std::to_string(part_number(request)) + "."};
        };
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.output_text->set_text(QStringLiteral("earlier result"));
        app.input_text->set_text(four_parts());
        const QString input = app.input_text->text();
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(f.error_boxes.size(), 1, 10000);
        QCOMPARE(f.error_boxes[0], QStringLiteral("Request Failed|") + message);
        QString shown = output;
        if (failing > 0) {
            shown.replace(QString::number(failing), input.split(QStringLiteral("\n\n"))[failing - 1]);
        }
        QCOMPARE(app.output_text->text(), shown);
        QCOMPARE(app.status_var, status);
        QCOMPARE(app.status_color, Theme::name(Theme::ERROR));
        QVERIFY(!app.improve_btn->is_disabled());
        QCOMPARE(sends.load(), 4);
        QCOMPARE(app.input_text->text(), input);
    }

    // A result replaces the output pane as one edit: Undo there brings back what was there, the writer's own
    // edits of an earlier result included, for one request and for a text in parts alike.
    void undo_brings_back_what_a_result_replaced_data() {
        QTest::addColumn<bool>("in_parts");
        QTest::newRow("one request") << false;
        QTest::newRow("in parts") << true;
    }

    void undo_brings_back_what_a_result_replaced() {
        QFETCH(bool, in_parts);
        WindowFixture f;
        f.send = [](const refine::RefinementRequest& request) {
            return providers::ChatReply{"New " + std::to_string(part_number(request)) + "."};
        };
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        app.output_text->set_text(QStringLiteral("Old result"));
        app.output_text->moveCursor(QTextCursor::End);
        QTest::keyClicks(app.output_text, QStringLiteral(", edited"));
        app.input_text->set_text(in_parts ? four_parts() : QStringLiteral("Part 1 of a short text."));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCOMPARE(app.output_text->text(),
                 in_parts ? QStringLiteral("New 1.\n\nNew 2.\n\nNew 3.\n\nNew 4.") : QStringLiteral("New 1."));
        QTest::keyClick(app.output_text, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(app.output_text->text(), QStringLiteral("Old result, edited"));
        QTest::keyClick(app.output_text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(app.output_text->text().startsWith(QStringLiteral("New 1.")));
    }

    // The output pane's undo history is bounded by its size: Undo takes back the last results exactly, one a step,
    // and at least the last three, but past the bound not every result of the run. Results of five million
    // letters take 10 MB each in the pane and as much again in the history's own copy, so that from the fourth
    // on the last three alone fill the budget of 64 MiB.
    void undo_keeps_the_last_results_within_a_bound_data() {
        QTest::addColumn<int>("letters");
        QTest::addColumn<int>("results");
        QTest::addColumn<int>("undoable");
        QTest::newRow("small results: every one") << 2000 << 10 << 10;
        QTest::newRow("results past the bound: the last three") << 5000000 << 6 << 3;
    }

    void undo_keeps_the_last_results_within_a_bound() {
        QFETCH(int, letters);
        QFETCH(int, results);
        QFETCH(int, undoable);
        WindowFixture f;
        StovrinApp& app = f.build();
        // Paragraphs of prose, marked with their number so that no two results are alike.
        const auto result_text = [letters](int number) {
            QString text = QStringLiteral("Result %1.").arg(number);
            const QString sentence = QStringLiteral(" The words came back in order, one line after another.");
            for (int n = 1; text.size() + sentence.size() + 2 <= letters; ++n) {
                text += sentence;
                if (n % 12 == 0) {
                    text += QStringLiteral("\n\n");
                }
            }
            return text;
        };
        const auto show = [&](int number) {
            app._show_result(refine::Result::of_reply({}, result_text(number).toStdString()));
        };
        for (int number = 1; number <= results; ++number) {
            show(number);
        }
        QCOMPARE(app.output_text->text(), result_text(results));

        QTextDocument* document = app.output_text->document();
        for (int step = 1; step <= undoable; ++step) {
            QTest::keyClick(app.output_text, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(app.output_text->text(), results - step > 0 ? result_text(results - step) : QString());
        }
        QVERIFY(!document->isUndoAvailable());
        for (int step = undoable - 1; step >= 0; --step) {
            QTest::keyClick(app.output_text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(app.output_text->text(), result_text(results - step));
        }
    }

    void failed_request_opens_the_error_box() {
        LocalServer server([](const test::Request&) {
            return Reply::json(R"({"error": {"message": "Incorrect API key provided", "type": "auth"}})", 401,
                               "Unauthorized");
        });
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(1);
        app._on_provider_change(1);
        app.apikey_entry->set_value(QStringLiteral("sk-wrong"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app.output_text->set_text(QStringLiteral("earlier result"));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, FAILED, 10000);
        QCOMPARE(app.status_color, Theme::name(Theme::ERROR));
        QCOMPARE(f.error_boxes, QStringList{QStringLiteral("Request Failed|HTTP 401: Incorrect API key provided")});
        QCOMPARE(app.output_text->text(), QStringLiteral("earlier result"));
        QVERIFY(!app.improve_btn->is_disabled());
    }

    void connection_failure_of_ollama_carries_the_hint() {
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(2);
        app._on_provider_change(2);
        app.baseurl_entry->set_value(QString::fromStdString(LocalServer::refused_url()));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(f.error_boxes.size(), 1, 10000);
        QVERIFY2(f.error_boxes[0].startsWith(QStringLiteral("Request Failed|Connection failed: ")),
                 qPrintable(f.error_boxes[0]));
        QVERIFY2(f.error_boxes[0].endsWith(QStringLiteral("\n\nIs Ollama running? Start it with: ollama serve"
                                                          "\n\nCheck the Base URL in Settings.")),
                 qPrintable(f.error_boxes[0]));
    }

    void base_url_without_a_scheme_is_never_sent_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("base_url"); // %1: the local server's port
        QTest::addColumn<QString>("example");  // the end of the message

        QTest::newRow("Anthropic") << 0 << QStringLiteral("127.0.0.1:%1")
                                   << QStringLiteral("https://api.anthropic.com");
        QTest::newRow("OpenAI") << 1 << QStringLiteral("localhost:%1/v1") << QStringLiteral("https://api.openai.com");
        QTest::newRow("Ollama") << 2 << QStringLiteral("127.0.0.1:%1")
                                << QStringLiteral("http://127.0.0.1:11434\n\nIs Ollama running? Start it with: "
                                                  "ollama serve");
        QTest::newRow("OpenAI-Compatible")
            << 3 << QStringLiteral("localhost:%1/v1/") << QStringLiteral("https://api.openai.com");
    }

    // libcurl would guess plain HTTP for such a base URL and send the key in the clear; the user is told what to
    // type instead, and the server sees not even a connection.
    void base_url_without_a_scheme_is_never_sent() {
        QFETCH(int, provider);
        QFETCH(QString, base_url);
        QFETCH(QString, example);
        LocalServer server([](const test::Request&) { return Reply::json(openai_reply("sent")); });
        WindowFixture f;
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(provider);
        app._on_provider_change(provider);
        app.model_entry->set_value(QStringLiteral("m"));
        app.apikey_entry->set_value(QStringLiteral("sk-secret"));
        app.baseurl_entry->set_value(base_url.arg(server.port()));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, FAILED, 10000);
        QCOMPARE(f.error_boxes, QStringList{QStringLiteral("Request Failed|Connection failed: The base URL must start "
                                                           "with http:// or https:// and name a host, for example ") +
                                            example});
        server.stop();
        QCOMPARE(server.connections(), std::size_t{0});
    }

    void unknown_provider_makes_no_request() {
        WindowFixture f;
        f.write_config(R"({"provider": "Mystery AI", "models": {"unknown": "m1"}})");
        StovrinApp& app = f.build();
        QCOMPARE(app.provider_var, QStringLiteral("Mystery AI"));
        // Not among the selector's items, the stored name is still what the selector shows.
        QCOMPARE(app.provider_combo->currentIndex(), -1);
        QCOMPARE(app.provider_combo->placeholderText(), QStringLiteral("Mystery AI"));
        QCOMPARE(app.model_entry->get_value(), QStringLiteral("m1"));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press(); // no key needed for a name the catalogue lacks
        QTRY_COMPARE_WITH_TIMEOUT(app.status_var, DONE, 10000);
        QCOMPARE(app.output_text->text(), QStringLiteral("Unknown provider."));
    }

    void late_outcome_after_the_window_is_gone_is_dropped_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("reply") << 200;
        QTest::newRow("error") << 500;
    }

    // The server holds its answer until the window is destroyed (its root stays), and the test waits until the
    // worker has posted: the outcome must be dropped, and nothing shown or touched.
    void late_outcome_after_the_window_is_gone_is_dropped() {
        QFETCH(int, status);
        std::mutex mutex;
        std::condition_variable changed;
        bool window_gone = false;
        std::optional<bool> handed_over;
        LocalServer server([&](const test::Request&) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return window_gone; });
            return status == 200 ? Reply::json(openai_reply("late"))
                                 : Reply::json(R"({"error": {"message": "late"}})", 500, "Internal Server Error");
        });
        WindowFixture f;
        f.on_outcome_posted = [&](bool posted) {
            const std::lock_guard lock(mutex);
            handed_over = posted;
            changed.notify_all();
        };
        StovrinApp& app = f.build();
        app.provider_combo->setCurrentIndex(3);
        app._on_provider_change(3);
        app.model_entry->set_value(QStringLiteral("m"));
        app.apikey_entry->set_value(QStringLiteral("k"));
        app.baseurl_entry->set_value(QString::fromStdString(server.base_url()));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QVERIFY(server.wait_for_requests(1, std::chrono::seconds(5)));

        f.app.reset();
        {
            std::unique_lock lock(mutex);
            window_gone = true;
            changed.notify_all();
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(20), [&] { return handed_over.has_value(); }));
        }
        QCOMPARE(*handed_over, false);
        QCoreApplication::processEvents();
        QCOMPARE(f.error_boxes, QStringList());
    }

    void worker_last_resort_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("message");
        QTest::newRow("runtime error without a message") << 0 << QStringLiteral("RuntimeError: Unknown error");
        QTest::newRow("time-out without a message") << 1 << QStringLiteral("TimeoutError: Unknown error");
        QTest::newRow("standard exception without a message") << 2 << QStringLiteral("Error: Unknown error");
        QTest::newRow("not a standard exception") << 3 << QStringLiteral("Error: Unknown error");
        QTest::newRow("out of memory") << 4 << QStringLiteral("std::bad_alloc");
    }

    // Failures that carry no text of their own still end the run with the error box: the kind's name, or for
    // something that is not an exception at all, a plain "Error".
    void worker_last_resort() {
        QFETCH(int, thrown);
        QFETCH(QString, message);
        // An exception of the standard kind whose what() is empty.
        struct Silent : std::exception {
            const char* what() const noexcept override { return ""; }
        };
        WindowFixture f;
        f.send = [thrown](const refine::RefinementRequest&) -> providers::ChatReply {
            switch (thrown) {
            case 0:
                throw std::runtime_error("");
            case 1:
                throw providers::TimeoutError("");
            case 2:
                throw Silent();
            case 3:
                throw 42;
            default:
                throw std::bad_alloc();
            }
        };
        StovrinApp& app = f.build();
        app.model_entry->set_value(QStringLiteral("m"));
        app.apikey_entry->set_value(QStringLiteral("k"));
        app.output_text->set_text(QStringLiteral("Earlier"));
        app.input_text->set_text(QStringLiteral("Words"));
        app.improve_btn->press();
        QTRY_COMPARE_WITH_TIMEOUT(f.error_boxes.size(), 1, 10000);
        QCOMPARE(f.error_boxes[0], QStringLiteral("Request Failed|") + message);
        QCOMPARE(app.status_var, FAILED);
        QVERIFY(!app.improve_btn->is_disabled());
        QCOMPARE(app.output_text->text(), QStringLiteral("Earlier"));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
