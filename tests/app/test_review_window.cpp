// The review of a result in the window: the control that asks for it shows only once there is a result and moves
// nothing; the keys step through the changes and take or leave them from wherever the focus is, and the header
// counts them; Copy and Save take the composed text; leaving puts it in the pane as one edit that Undo reverses; the
// writer's own edits of the refined text come through a review whole; the pane is read-only while the review holds
// it; and what a step does is told in the status line, which assistive technology hears.
#include "app/change_review.h"
#include "app/review_view.h"
#include "review/review.h"
#include "review/review_status.h"
#include "support/window_fixture.h"
#include "widgets/accessible_button.h"
#include "widgets/flat_button.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <condition_variable>
#include <mutex>

using namespace stovrin;
using stovrin::review::Choice;
using stovrin::test::WindowFixture;
using stovrin::widgets::Theme;

namespace {

const QString EARLIER = QStringLiteral("Earlier refined text.");

// A result in three parts, each with one word changed at least, so that no comparison can make fewer than three
// changes of them.
refine::Result three_parts() {
    refine::Result result;
    result.parts = {{"The old man walked along the road.", "The old man strolled along the road.", "\n\n", false},
                    {"He had not eaten since morning.", "He had not eaten since dawn.", " ", false},
                    {"The light was going.", "The light was fading.", "", false}};
    result.total = 3;
    return result;
}

// The writer's text as far as the result's parts reach.
QString sources_of(refine::Result result) {
    for (refine::RefinedPart& part : result.parts) {
        part.refined = part.source;
    }
    return result.text();
}

QString read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no file)");
}

// A pane's text as the writer holds it, and a text put in as a load puts one: the one place these tests read or set
// a pane's text.
QString text_of(const widgets::ProseEdit* pane) {
    return pane->text();
}

void set_text_of(widgets::ProseEdit* pane, const QString& text) {
    pane->set_text(text);
}

enum class Place { OutputPane, InputPane, ModelEntry };

// A shown window whose output pane holds EARLIER, then `result` as a refinement puts it in.
struct ReviewWindow {
    WindowFixture f;
    StovrinApp* app = nullptr;
    bool active = false;

    explicit ReviewWindow(const refine::Result& result = three_parts(),
                          std::function<providers::ChatReply(const refine::RefinementRequest&)> send = {}) {
        f.send = std::move(send);
        app = &f.build();
        app->apikey_entry->set_value(QStringLiteral("sk-test"));
        set_text_of(app->input_text, QStringLiteral("Some prose."));
        set_text_of(app->output_text, EARLIER);
        f.root.show();
        f.root.activateWindow();
        active = QTest::qWaitForWindowActive(&f.root);
        app->_show_result(result);
        f.next_save_name = f.dir.filePath(QStringLiteral("saved.txt"));
    }

    ChangeReview& review() { return app->change_review(); }
    const review::Review& model() { return *review().review(); }

    QWidget* place(Place where) {
        switch (where) {
        case Place::OutputPane:
            return app->output_text;
        case Place::InputPane:
            return app->input_text;
        case Place::ModelEntry:
            return app->model_entry;
        }
        return nullptr;
    }

    void key(QWidget* focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }

    // Opens the review with its key from `focus` and waits for it.
    bool open(QWidget* focus) {
        key(focus, Qt::Key_R, Qt::ControlModifier);
        return QTest::qWaitFor([&] { return review().is_open(); }, 20000);
    }
};

} // namespace

class TestReviewWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { widgets::install_accessibility(); }

    // Until there is a result the control is hidden and its key does nothing; the result shows it in the header
    // without moving the pane or the heading.
    void the_control_comes_with_a_result() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowActive(&f.root));
        ChangeReview& review = app.change_review();
        QVERIFY(review.review_btn == nullptr);
        QVERIFY(review.count_label == nullptr);
        QVERIFY(!review.action(WindowCommand::Review)->isEnabled());
        const QRect pane = app.output_text->geometry();
        QLabel* heading = app.output_text->parentWidget()->findChild<QLabel*>();
        QCOMPARE(heading->text(), QStringLiteral("REFINED TEXT"));
        const QRect header = heading->parentWidget()->geometry();
        const QRect heading_text = heading->contentsRect().translated(heading->pos());
        QTest::keyClick(app.output_text, Qt::Key_R, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QVERIFY(!review.is_preparing() && !review.is_open());

        app._show_result(three_parts());
        QCoreApplication::processEvents();
        QVERIFY(review.review_btn->isVisible());
        QCOMPARE(review.review_btn->text(), QStringLiteral("Review changes"));
        QCOMPARE(review.review_btn->toolTip(), QStringLiteral("Review changes (Ctrl+R)"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(review.review_btn);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Review changes"));
        QCOMPARE(button->text(QAccessible::Accelerator), QStringLiteral("Ctrl+R"));
        QCOMPARE(app.output_text->geometry(), pane);
        QCOMPARE(review.review_btn->parentWidget()->geometry(), header);
        QCOMPARE(heading->contentsRect().translated(heading->pos()), heading_text);
        QVERIFY(review.review_btn->geometry().bottom() <= header.height());
        QCOMPARE(text_of(app.output_text), three_parts().text());
    }

    void keys_step_take_and_leave_data() {
        QTest::addColumn<Place>("place");
        QTest::newRow("from the output pane") << Place::OutputPane;
        QTest::newRow("from the input pane") << Place::InputPane;
        QTest::newRow("from the model entry") << Place::ModelEntry;
    }

    void keys_step_take_and_leave() {
        QFETCH(Place, place);
        ReviewWindow w;
        QVERIFY(w.active);
        QWidget* focus = w.place(place);
        focus->setFocus();
        QVERIFY(w.open(focus));
        const review::Review& model = w.model();
        const int n = model.count();
        QVERIFY(n >= 3);
        QLabel* count = w.review().count_label;
        QVERIFY(count->isVisible());
        QCOMPARE(count->text(), QStringLiteral("Change 1 of %1").arg(n));
        QCOMPARE(w.review().review_btn->text(), QStringLiteral("Finish review"));

        w.key(focus, Qt::Key_F8);
        QCOMPARE(count->text(), QStringLiteral("Change 2 of %1").arg(n));
        w.key(focus, Qt::Key_F8, Qt::ShiftModifier);
        w.key(focus, Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(count->text(), QStringLiteral("Change %1 of %1").arg(n));
        w.key(focus, Qt::Key_F8);
        QCOMPARE(model.current(), 0);

        w.key(focus, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(model.choice(0), Choice::Left);
        QCOMPARE(count->text(), QStringLiteral("Change 1 of %1 \u2014 1 left, %2 taken").arg(n).arg(n - 1));
        w.key(focus, Qt::Key_F8);
        w.key(focus, Qt::Key_T, Qt::AltModifier);
        QCOMPARE(model.choice(1), Choice::Taken);
        QCOMPARE(count->text(), QStringLiteral("Change 2 of %1 \u2014 1 left, %2 taken").arg(n).arg(n - 1));
        w.key(focus, Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(count->text(), QStringLiteral("Change 2 of %1 \u2014 %1 left, 0 taken").arg(n));
        w.key(focus, Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(count->text(), QStringLiteral("Change 2 of %1 \u2014 0 left, %1 taken").arg(n));

        // Ctrl+Z undoes the last decision where no text control takes it for its own text.
        if (place == Place::InputPane) {
            QTest::keyClicks(focus, QStringLiteral("typed"));
        }
        const QString input = text_of(w.app->input_text);
        w.key(focus, Qt::Key_Z, Qt::ControlModifier);
        if (place == Place::OutputPane) {
            QCOMPARE(count->text(), QStringLiteral("Change 2 of %1 \u2014 %1 left, 0 taken").arg(n));
        } else {
            QCOMPARE(count->text(), QStringLiteral("Change 2 of %1 \u2014 0 left, %1 taken").arg(n));
        }
        if (place == Place::InputPane) {
            QVERIFY(text_of(w.app->input_text) != input);
        }
    }

    // Reaching a change and deciding it are told in the status line, which the window announces.
    void steps_are_told() {
        ReviewWindow w;
        QVERIFY(w.active);
        QWidget* pane = w.app->output_text;
        pane->setFocus();
        QVERIFY(w.open(pane));
        const review::Review& model = w.model();
        QCOMPARE(w.app->status_var, review::reached_text(model, 0));
        QCOMPARE(w.app->status_label->status(), w.app->status_var);
        QVERIFY(w.app->status_var.startsWith(QStringLiteral("Change 1 of ")));
        w.key(pane, Qt::Key_F8);
        QCOMPARE(w.app->status_var, review::reached_text(model, 1));
        w.key(pane, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(w.app->status_var, review::decision_text(model, 1));
        QVERIFY(w.app->status_var.startsWith(QStringLiteral("Left: '")));
        w.key(pane, Qt::Key_F8, Qt::ShiftModifier);
        w.key(pane, Qt::Key_F8);
        QCOMPARE(w.app->status_var, review::reached_text(model, 1));
        QVERIFY(w.app->status_var.contains(QStringLiteral(", left: '")));
        w.key(pane, Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(w.app->status_var, QStringLiteral("Taken: every change"));
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.app->status_var, QStringLiteral("Undone: taking every change"));
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.app->status_var, QStringLiteral("Undone: change 2 of %1 is open again").arg(model.count()));
        QVERIFY(!w.review().action(WindowCommand::UndoDecision)->isEnabled());
    }

    void copy_and_save_take_the_composed_text() {
        ReviewWindow w;
        QVERIFY(w.active);
        QWidget* pane = w.app->output_text;
        QVERIFY(w.open(pane));
        w.key(pane, Qt::Key_F8);
        w.key(pane, Qt::Key_L, Qt::AltModifier);
        const QString composed = w.model().composed();
        QVERIFY(composed != three_parts().text());
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        w.key(pane, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::clipboard()->text(), composed);
        w.key(pane, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(read_file(w.f.next_save_name), composed);
        QVERIFY(w.review().is_open());
    }

    void leaving_puts_the_text_in_as_one_edit_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("leave"); // leave a change first
        QTest::newRow("Ctrl+R, a change left") << "key" << true;
        QTest::newRow("Escape, a change left") << "escape" << true;
        QTest::newRow("the button, a change left") << "button" << true;
        QTest::newRow("Ctrl+R, nothing left") << "key" << false;
    }

    void leaving_puts_the_text_in_as_one_edit() {
        QFETCH(QString, how);
        QFETCH(bool, leave);
        ReviewWindow w;
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        QVERIFY(w.open(pane));
        if (leave) {
            w.key(pane, Qt::Key_L, Qt::AltModifier);
        }
        const QString composed = w.model().composed();
        const int left = w.model().left();
        const int changes = w.model().count();
        if (how == u"key") {
            w.key(pane, Qt::Key_R, Qt::ControlModifier);
        } else if (how == u"escape") {
            w.key(pane, Qt::Key_Escape);
        } else {
            w.review().review_btn->press();
        }
        QVERIFY(!w.review().is_open());
        QCOMPARE(w.review().review_btn->text(), QStringLiteral("Review changes"));
        QVERIFY(w.review().count_label->isHidden());
        QCOMPARE(w.app->status_var,
                 QStringLiteral("\u2705  Review finished \u2014 %1 left, %2 taken").arg(left).arg(changes - left));
        QCOMPARE(text_of(pane), composed);
        QVERIFY(!pane->isReadOnly());
        // One undo goes back over the review to the result, the next over the result to what was there before.
        pane->setFocus();
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text_of(pane), leave ? three_parts().text() : EARLIER);
        if (leave) {
            w.key(pane, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(text_of(pane), EARLIER);
        }
    }

    // The writer's edits of the refined text are compared whole with the text it was made from, and come back
    // whole when every change is taken.
    void the_writers_edits_are_kept() {
        ReviewWindow w;
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        pane->setFocus();
        pane->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane, QStringLiteral(" My own words."));
        const QString edited = text_of(pane);
        QCOMPARE(edited, three_parts().text() + QStringLiteral(" My own words."));
        QVERIFY(w.open(pane));
        QVERIFY(w.model().compared_whole());
        QCOMPARE(w.model().composed(), edited);
        w.key(pane, Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(w.model().composed(), sources_of(three_parts()));
        w.key(pane, Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
        w.key(pane, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(text_of(pane), edited);
        // Nothing was put in: the undo takes back the writer's typing.
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(text_of(pane) != edited);
    }

    void the_review_is_read_only() {
        ReviewWindow w;
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        pane->setFocus();
        QVERIFY(w.open(pane));
        const QString shown = text_of(pane);
        const QString composed = w.model().composed();
        QTest::keyClicks(pane, QStringLiteral("xyz"));
        QTest::keyClick(pane, Qt::Key_Backspace);
        QCOMPARE(text_of(pane), shown);
        QCOMPARE(w.model().composed(), composed);
        w.key(pane, Qt::Key_Escape);
        QTest::keyClicks(pane, QStringLiteral("xyz"));
        QVERIFY(text_of(pane).contains(QStringLiteral("xyz")));
    }

    // A result that a refinement brings is reviewed against the input as it stood at the press, whatever the input
    // holds by the time the review is asked for.
    void a_refinement_is_reviewed_against_its_input() {
        ReviewWindow w(refine::Result::of_reply("An earlier text.", "An earlier result."),
                       [](const refine::RefinementRequest& request) {
                           QString text = QString::fromStdString(request.user_text);
                           text.replace(QStringLiteral("walked"), QStringLiteral("strolled"));
                           return providers::ChatReply{text.toStdString()};
                       });
        QVERIFY(w.active);
        const QString input = QStringLiteral("The old man walked along the road.\n\nHe walked on.");
        set_text_of(w.app->input_text, QStringLiteral("  ") + input + QStringLiteral("\n"));
        w.app->model_entry->set_value(QStringLiteral("model-x"));
        w.app->improve_btn->press();
        QTRY_VERIFY(!w.app->improve_btn->is_disabled());
        QCOMPARE(text_of(w.app->output_text),
                 QString(input).replace(QStringLiteral("walked"), QStringLiteral("strolled")));
        set_text_of(w.app->input_text, QStringLiteral("Something else entirely."));
        auto* pane = w.app->output_text;
        const QString refined = text_of(pane);
        QVERIFY(w.open(pane));
        QCOMPARE(w.model().count(), 2);
        QVERIFY(!w.model().compared_whole());
        QCOMPARE(w.model().composed(), refined);
        w.key(pane, Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(w.model().composed(), input);
    }

    // A stopped refinement's parts that are in are reviewed; the parts that never came stay out.
    void a_stopped_result_is_reviewed_for_its_parts() {
        refine::Result stopped = three_parts();
        stopped.parts.pop_back();
        stopped.ending = refine::Ending::Stopped;
        ReviewWindow w(stopped);
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        QVERIFY(w.open(pane));
        QVERIFY(!w.model().compared_whole());
        QCOMPARE(w.model().composed(), stopped.text());
        w.key(pane, Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(w.model().composed(), sources_of(stopped));
        QVERIFY(!w.model().composed().contains(QStringLiteral("light")));
    }

    // A result that comes while a review is open ends it with the writer's choices put in first.
    void a_new_result_ends_the_review() {
        ReviewWindow w;
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        QVERIFY(w.open(pane));
        w.key(pane, Qt::Key_L, Qt::AltModifier);
        const QString composed = w.model().composed();
        const refine::Result next = refine::Result::of_reply("Another text.", "A different text.");
        w.app->_show_result(next);
        QVERIFY(!w.review().is_open());
        QCOMPARE(text_of(pane), next.text());
        pane->setFocus();
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text_of(pane), composed);
        w.key(pane, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text_of(pane), three_parts().text());
    }

    // While a refinement runs, Escape stops it and leaves the review open; then it ends the review.
    void escape_stops_a_refinement_first() {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        ReviewWindow w(three_parts(), [&](const refine::RefinementRequest&) {
            std::unique_lock lock(mutex);
            opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
            return providers::ChatReply{"Late."};
        });
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        w.app->model_entry->set_value(QStringLiteral("model-x"));
        QVERIFY(w.open(pane));
        w.app->improve_btn->press();
        QVERIFY(w.app->stop_key->isEnabled());
        QVERIFY(!w.review().action(WindowCommand::FinishReview)->isEnabled());
        w.key(pane, Qt::Key_Escape);
        QVERIFY(!w.app->stop_key->isEnabled());
        QVERIFY(w.review().is_open());
        w.key(pane, Qt::Key_Escape);
        QVERIFY(!w.review().is_open());
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    // The marks: taken-out words struck through, put-in words underlined, in the muted error and the accent colour
    // while undecided and in the dim colour once decided; the current change behind a highlight. The marks land on
    // the change's own words in a pane whose long paragraph the pane has cut at soft breaks.
    void marks_follow_the_choices() {
        refine::Result result = three_parts();
        const std::string filler = std::string(3, ' ') + [] {
            std::string words;
            for (int i = 0; i < 3000; ++i) {
                words += "filler ";
            }
            return words;
        }();
        result.parts[0].source = "Opening words." + filler + "The old man walked along the road.";
        result.parts[0].refined = "Opening words." + filler + "The old man strolled along the road.";
        ReviewWindow w(result);
        QVERIFY(w.active);
        auto* pane = w.app->output_text;
        QVERIFY(w.open(pane));
        const review::Review& model = w.model();
        const ReviewView& view = *w.review().view();
        const QTextDocument* document = view.document();
        QCOMPARE(pane->document(), document);
        bool soft = false;
        for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
            soft = soft || widgets::SoftBreakLayout::after_soft_break(block);
        }
        QVERIFY(soft);

        const auto format_at = [&](qsizetype offset) {
            QTextCursor cursor(const_cast<QTextDocument*>(document));
            cursor.setPosition(view.position_of(offset) + 1);
            return cursor.charFormat();
        };
        const auto character_at = [&](qsizetype offset) { return document->characterAt(view.position_of(offset)); };
        const review::Change& first = model.changes().front();
        QVERIFY(first.removed > 1 && first.added > 1);
        QCOMPARE(character_at(first.at), model.text()[first.at]);
        QCOMPARE(character_at(first.added_at()), model.text()[first.added_at()]);
        QVERIFY(format_at(first.at).fontStrikeOut());
        QCOMPARE(format_at(first.at).foreground().color(), Theme::color(Theme::ERROR_MUTED));
        QVERIFY(format_at(first.added_at()).fontUnderline());
        QCOMPARE(format_at(first.added_at()).foreground().color(), Theme::color(Theme::ACCENT));
        // The white space between the parts is text that both share.
        const qsizetype shared = model.text().indexOf(QStringLiteral("\n\n"));
        for (const review::Change& change : model.changes()) {
            QVERIFY(shared + 2 <= change.at || shared >= change.end());
        }
        QVERIFY(!format_at(shared).fontStrikeOut() && !format_at(shared).fontUnderline());

        const QList<QTextEdit::ExtraSelection> highlight = pane->extraSelections();
        QCOMPARE(highlight.size(), 1);
        QCOMPARE(highlight[0].cursor.selectionStart(), view.position_of(first.at));
        QCOMPARE(highlight[0].cursor.selectionEnd(), view.position_of(first.end() - 1) + 1);
        QCOMPARE(highlight[0].format.background().color(), Theme::color(Theme::BG_CURRENT));

        w.key(pane, Qt::Key_L, Qt::AltModifier);
        QVERIFY(!format_at(first.at).fontStrikeOut());
        QVERIFY(format_at(first.at).fontUnderline());
        QVERIFY(format_at(first.added_at()).fontStrikeOut());
        QCOMPARE(format_at(first.added_at()).foreground().color(), Theme::color(Theme::FG_DIM));

        w.key(pane, Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
        QTRY_VERIFY(view.settled());
        for (const review::Change& change : model.changes()) {
            if (change.removed > 0) {
                QVERIFY(format_at(change.at).fontStrikeOut());
                QCOMPARE(format_at(change.at).foreground().color(), Theme::color(Theme::FG_DIM));
            }
            if (change.added > 0) {
                QVERIFY(format_at(change.added_at()).fontUnderline());
            }
        }
        w.key(pane, Qt::Key_F8);
        QCOMPARE(pane->extraSelections().at(0).cursor.selectionStart(), view.position_of(model.changes()[1].at));
    }
};

QTEST_MAIN(TestReviewWindow)
#include "test_review_window.moc"
