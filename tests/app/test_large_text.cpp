// The question before a text that goes as more requests than a long chapter: where the line stands (never for a
// chapter of 15,000 words at the budget of any preset style, always for a text of hundreds of parts), the window
// asking once per press of Improve and sending only on yes, and the question box itself on the keyboard.
#include "app/style_catalogue.h"
#include "providers/provider_catalogue.h"
#include "refine/sending_cost.h"
#include "support/window_fixture.h"
#include "text/text_parts.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/question_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

using namespace stovrin;
using stovrin::test::WindowFixture;

namespace {

// Prose of `words` words in paragraphs of `shortest` to `longest` words each, between blank lines.
std::string prose(int words, int shortest, int longest) {
    static const std::array<const char*, 12> VOCABULARY{"the",        "harbour", "lantern", "quietly",
                                                        "remembered", "she",     "across",  "water",
                                                        "morning",    "letters", "beyond",  "kitchen"};
    std::mt19937 rng(1207);
    std::uniform_int_distribution<int> length(shortest, longest);
    std::uniform_int_distribution<std::size_t> word(0, VOCABULARY.size() - 1);
    std::string text;
    for (int written = 0; written < words;) {
        if (!text.empty()) {
            text += "\n\n";
        }
        const int paragraph = std::min(length(rng), words - written);
        for (int i = 0; i < paragraph; ++i) {
            text += i == 0 ? "" : (i % 12 == 0 ? ". " : " ");
            text += VOCABULARY[word(rng)];
        }
        text += '.';
        written += paragraph;
    }
    return text;
}

// The longest instruction of a preset style: the smallest part budget, and so the most requests for a text.
std::string longest_preset() {
    std::string longest;
    for (const StyleEntry& style : STYLES) {
        if (style.prompt != nullptr && std::strlen(style.prompt) > longest.size()) {
            longest = style.prompt;
        }
    }
    return longest;
}

// About 3 MB of prose: a book loaded whole.
const std::string& three_megabytes() {
    static const std::string text = prose(480000, 40, 200);
    return text;
}

} // namespace

class TestLargeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void where_the_line_stands_data() {
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("shortest"); // words of a paragraph
        QTest::addColumn<int>("longest");
        QTest::addColumn<bool>("asked");
        QTest::newRow("a paragraph") << 120 << 120 << 120 << false;
        QTest::newRow("a short story, 5,000 words") << 5000 << 40 << 200 << false;
        QTest::newRow("a long chapter, 15,000 words") << 15000 << 40 << 200 << false;
        QTest::newRow("a long chapter of dialogue, 15,000 words") << 15000 << 3 << 20 << false;
        QTest::newRow("a long chapter in long paragraphs, 15,000 words") << 15000 << 300 << 600 << false;
        QTest::newRow("a novella, 40,000 words") << 40000 << 40 << 200 << true;
        QTest::newRow("a book, 3 MB") << 480000 << 40 << 200 << true;
    }

    void where_the_line_stands() {
        QFETCH(int, words);
        QFETCH(int, shortest);
        QFETCH(int, longest);
        QFETCH(bool, asked);
        const std::string text = words == 480000 ? three_megabytes() : prose(words, shortest, longest);
        const refine::SendingCost cost = refine::sending_cost(longest_preset(), text);
        QCOMPARE(refine::asks_before_sending(cost), asked);
        if (asked) {
            QVERIFY(cost.requests > refine::MOST_REQUESTS_UNASKED);
        }
        // There and back: at least the text and a reply as long.
        QVERIFY(cost.tokens >= 2 * stovrin::text::estimate_tokens(text));
    }

    void question_names_the_requests_and_tokens() {
        const refine::SendingQuestion question = refine::sending_question({.requests = 854, .tokens = 2345678});
        QCOMPARE(question.title, QStringLiteral("Send 854 requests?"));
        QCOMPARE(question.text, QStringLiteral("This text is long: it goes to the provider as 854 requests, about "
                                               "2,345,678 tokens sent and received in all, which the provider may "
                                               "charge for."));
        QCOMPARE(question.send, QStringLiteral("Send 854 requests"));
        QCOMPARE(refine::sending_question({.requests = 1204, .tokens = 999}).title,
                 QStringLiteral("Send 1,204 requests?"));
    }

    // Improve on a text of hundreds of parts asks first, once per press, and sends only on yes; a text of a few
    // parts goes without a question.
    void improve_asks_before_a_large_text_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("answer");
        QTest::newRow("a few parts: never asked") << false << false;
        QTest::newRow("3 MB, answered no") << true << false;
        QTest::newRow("3 MB, answered yes") << true << true;
    }

    void improve_asks_before_a_large_text() {
        QFETCH(bool, large);
        QFETCH(bool, answer);
        // The workers outlive the test's frame: what their requests touch is shared with them. Every request is held
        // until the test lets it go, so that the refinement is still running when it is looked at.
        const auto sent = std::make_shared<std::atomic<int>>(0);
        const auto held = std::make_shared<std::atomic<bool>>(large);
        WindowFixture f;
        f.send = [sent, held](const refine::RefinementRequest& request) {
            ++*sent;
            while (*held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return providers::ChatReply{request.user_text};
        };
        f.send_answer = answer;
        StovrinApp& app = f.build();
        app.apikey_entry->set_value(QStringLiteral("sk-test"));
        const std::string text = large ? three_megabytes() : prose(3000, 40, 200);
        app.input_text->set_text(QString::fromStdString(text));
        const refine::SendingCost cost = refine::sending_cost(app._get_system_prompt().toStdString(), text);

        app.improve_btn->press();
        if (!large) {
            QVERIFY(f.questions.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!app.stop_key->isEnabled(), 10000);
            QVERIFY(*sent > 1);
            return;
        }
        QCOMPARE(f.questions.size(), 1);
        const refine::SendingQuestion question = refine::sending_question(cost);
        QCOMPARE(f.questions.constFirst(), question.title + u'|' + question.text + u'|' + question.send);
        QVERIFY(question.text.contains(QStringLiteral(" requests")));
        if (answer) {
            // The first parts go side by side, as many as the provider takes at once.
            const int at_once = providers::parts_at_once(app.provider_var.toStdString());
            QTRY_COMPARE(sent->load(), at_once);
            QVERIFY(app.stop_key->isEnabled());
            app.stop_refinement();
            *held = false;
            QVERIFY(!app.stop_key->isEnabled());
            QTest::qWait(100);
            QCOMPARE(sent->load(), at_once);
        } else {
            QVERIFY(!app.stop_key->isEnabled());
            QTest::qWait(50);
            QCOMPARE(sent->load(), 0);
            QCOMPARE(app.status_var, QStringLiteral("Ready"));
            // The next press asks again.
            app.improve_btn->press();
            QCOMPARE(f.questions.size(), 2);
            QCOMPARE(sent->load(), 0);
        }
    }

    // The box on the keyboard: Cancel is the default, Escape answers no, and the send button is reached with Tab
    // and pressed with Space, like every other button.
    void question_box_on_the_keyboard_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("yes");
        QTest::newRow("Escape") << QList<int>{Qt::Key_Escape} << false;
        QTest::newRow("Return on the default") << QList<int>{Qt::Key_Return} << false;
        QTest::newRow("Tab to the send button, Space") << QList<int>{Qt::Key_Tab, Qt::Key_Space} << true;
    }

    void question_box_on_the_keyboard() {
        QFETCH(QList<int>, keys);
        QFETCH(bool, yes);
        QWidget parent;
        parent.show();
        const auto box =
            widgets::make_question_box(&parent, QStringLiteral("Send 854 requests?"),
                                       QStringLiteral("This text is long."), QStringLiteral("Send 854 requests"));
        QPushButton* send = widgets::question_box_yes(*box);
        QVERIFY(send != nullptr);
        QCOMPARE(send->text(), QStringLiteral("Send 854 requests"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->windowTitle(), QStringLiteral("Send 854 requests?"));
        QCOMPARE(box->text(), QStringLiteral("This text is long."));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QTRY_VERIFY(box->focusWidget() != nullptr);
        for (const int key : keys) {
            QTest::keyClick(box->focusWidget(), static_cast<Qt::Key>(key));
        }
        QTRY_VERIFY(!box->isVisible());
        QCOMPARE(box->clickedButton() == send, yes);
    }
};

QTEST_MAIN(TestLargeText)
#include "test_large_text.moc"
