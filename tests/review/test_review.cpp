// The review without a window: what the writer's choices make of the counts, the current change, the undo and the
// composed text, and what the review tells of each step.
#include "review/review.h"
#include "review/review_status.h"

#include <QSignalSpy>
#include <QTest>

using namespace stovrin::review;

namespace {

// A paragraph break between two sentences, with a change of each kind: a replacement, an insertion, a replacement
// across a line's words, one of a single word and a deletion.
ReviewText story() {
    // Both test texts come from this one script: shared() text stands on both sides, change()
    // takes the writer's wording first and the refined one second. The changes are numbered from 0
    // in call order, and with_left() and the rows below rely on those numbers, so adding or moving
    // a change here shifts them all.
    ReviewTextBuilder b;
    b.shared(u"The old man ");
    b.change(u"walked slowly along", u"strolled down");
    b.shared(u" the quiet road");
    // An empty first side makes this an insertion: leaving it out must give "road." with nothing
    // between.
    b.change(u"", u", humming");
    b.shared(u".\n\n");
    b.change(u"He had not eaten since morning", u"He had eaten nothing since dawn");
    b.shared(u" and the light was ");
    b.change(u"going", u"fading");
    b.shared(u".");
    // An empty second side makes this a deletion. The leading space belongs to the change, so
    // taking it ends the text at "fading." with no stray space behind.
    b.change(u" It was very late.", u"");
    return b.take();
}

// Written out in full instead of through with_left(), so that the_story_holds_both_texts() can
// check that helper against text it did not build.
const QString REFINED = QStringLiteral(
    "The old man strolled down the quiet road, humming.\n\nHe had eaten nothing since dawn and the light "
    "was fading.");
const QString ORIGINAL = QStringLiteral("The old man walked slowly along the quiet road.\n\nHe had not eaten since "
                                        "morning and the light was going. It was very late.");

// Runs a script of steps on the review: n next, p previous, t take, l leave, T take all, L leave all, u undo.
void run(Review& review, const QString& script) {
    for (const QChar step : script) {
        switch (step.unicode()) {
        case u'n':
            review.next();
            break;
        case u'p':
            review.previous();
            break;
        case u't':
            review.take();
            break;
        case u'l':
            review.leave();
            break;
        case u'T':
            review.take_all();
            break;
        case u'L':
            review.leave_all();
            break;
        case u'u':
            review.undo();
            break;
        default:
            // QFAIL records the failure and returns from run(), so the rest of the script is
            // skipped; the test that called it still goes on to its own checks.
            QFAIL("unknown step");
        }
    }
}

// The refined text with the changes at `left` undone, built from the story's own pieces.
QString with_left(std::initializer_list<int> left) {
    // Indexed like the changes in story(): the empty last entry is the deletion once taken, as the
    // empty second entry of the other list is the insertion once left.
    const QStringList refined{QStringLiteral("strolled down"), QStringLiteral(", humming"),
                              QStringLiteral("He had eaten nothing since dawn"), QStringLiteral("fading"), QString()};
    const QStringList original{QStringLiteral("walked slowly along"), QString(),
                               QStringLiteral("He had not eaten since morning"), QStringLiteral("going"),
                               QStringLiteral(" It was very late.")};
    QStringList side = refined;
    for (const int i : left) {
        side[i] = original[i];
    }
    // %5 follows the full stop directly because the deleted sentence brings its own space. With
    // {1}, %2 becomes empty and the rest stays refined.
    return QStringLiteral("The old man %1 the quiet road%2.\n\n%3 and the light was %4.%5")
        .arg(side[0], side[1], side[2], side[3], side[4]);
}

} // namespace

// Qt Test runs each function that has a _data partner once for each row the partner adds, and
// QFETCH finds a value by its column's name, so the variable and the column must keep the same
// name. Each run builds its own Review, so no choice carries over.
class TestReview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_story_holds_both_texts() {
        Review review(story());
        QCOMPARE(review.count(), 5);
        // With no decision made, the composed text is the refined one: an open change counts as
        // taken.
        QCOMPARE(review.composed(), REFINED);
        QCOMPARE(with_left({}), REFINED);
        QCOMPARE(with_left({0, 1, 2, 3, 4}), ORIGINAL);
    }

    void choices_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("current"); // from 0
        QTest::addColumn<int>("left");
        // Whether a step remains to be undone after the script. In these rows the tally in the
        // count text appears exactly when this is true.
        QTest::addColumn<bool>("undo");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("composed");

        const QString refined = with_left({});
        QTest::newRow("untouched") << "" << 0 << 0 << false << "Change 1 of 5" << refined;
        QTest::newRow("next") << "nn" << 2 << 0 << false << "Change 3 of 5" << refined;
        QTest::newRow("next wraps to the first") << "nnnnn" << 0 << 0 << false << "Change 1 of 5" << refined;
        QTest::newRow("previous wraps to the last") << "p" << 4 << 0 << false << "Change 5 of 5" << refined;
        QTest::newRow("back and forth") << "pnnp" << 0 << 0 << false << "Change 1 of 5" << refined;
        QTest::newRow("leave a replacement")
            << "l" << 0 << 1 << true << "Change 1 of 5 \u2014 1 left, 4 taken" << with_left({0});
        // The change already counted as taken, so the totals stay 0 and 5, yet the step can be
        // undone and brings up the tally.
        QTest::newRow("taking is a decision too")
            << "t" << 0 << 0 << true << "Change 1 of 5 \u2014 0 left, 5 taken" << refined;
        QTest::newRow("leave, then take")
            << "lt" << 0 << 0 << true << "Change 1 of 5 \u2014 0 left, 5 taken" << refined;
        // Traced: n to 1, l leaves it, p to 0, p wraps to 4, l leaves it, p to 3. Deciding does
        // not move the current change by itself.
        QTest::newRow("leave an insertion and a deletion")
            << "nlpplp" << 3 << 2 << true << "Change 4 of 5 \u2014 2 left, 3 taken" << with_left({1, 4});
        QTest::newRow("leave across the paragraph break")
            << "lnnlnl" << 3 << 3 << true << "Change 4 of 5 \u2014 3 left, 2 taken" << with_left({0, 2, 3});
        QTest::newRow("leave all") << "L" << 0 << 5 << true << "Change 1 of 5 \u2014 5 left, 0 taken" << ORIGINAL;
        QTest::newRow("take all after some are left")
            << "lnlT" << 1 << 0 << true << "Change 2 of 5 \u2014 0 left, 5 taken" << refined;
        QTest::newRow("leave all, then take one")
            << "Lnnt" << 2 << 4 << true << "Change 3 of 5 \u2014 4 left, 1 taken" << with_left({0, 1, 3, 4});
        QTest::newRow("undo a leave") << "lu" << 0 << 0 << false << "Change 1 of 5" << refined;
        // The decision was made at 0 and the writer had moved on to 2; undoing it moves back to 0.
        QTest::newRow("undo comes back to its change") << "lnnu" << 0 << 0 << false << "Change 1 of 5" << refined;
        // Two decisions on change 0, one undone: it returns to left rather than to open, and the
        // first decision can still be undone.
        QTest::newRow("undo of a take brings the leave back")
            << "ltnnu" << 0 << 1 << true << "Change 1 of 5 \u2014 1 left, 4 taken" << with_left({0});
        // Undoing a decision on all the changes restores each earlier choice, here 1 left, but
        // stays at change 2, unlike the undo of a single decision.
        QTest::newRow("undo of leave all keeps the current change")
            << "nlnLu" << 2 << 1 << true << "Change 3 of 5 \u2014 1 left, 4 taken" << with_left({1});
        // The first u takes back L and gives 0 and 1 left; the second takes back the leave of 1,
        // so 0 alone stays left.
        QTest::newRow("undo one by one") << "lnlLuu" << 1 << 1 << true << "Change 2 of 5 \u2014 1 left, 4 taken"
                                         << with_left({0});
        QTest::newRow("undo everything") << "lnlTuuu" << 0 << 0 << false << "Change 1 of 5" << refined;
        QTest::newRow("undo with nothing to undo") << "nu" << 1 << 0 << false << "Change 2 of 5" << refined;
        // Leaving a change that is already left records nothing, so a single undo is enough to get
        // back to the untouched state.
        QTest::newRow("a second leave is no decision") << "llu" << 0 << 0 << false << "Change 1 of 5" << refined;
        QTest::newRow("a second take all is no decision") << "TTu" << 0 << 0 << false << "Change 1 of 5" << refined;
        // The first T turns open changes into decided ones, so it is recorded although the
        // composed text stays the same.
        QTest::newRow("take all on untouched changes can be undone")
            << "Tu" << 0 << 0 << false << "Change 1 of 5" << refined;
    }

    void choices() {
        QFETCH(QString, script);
        QFETCH(int, current);
        QFETCH(int, left);
        QFETCH(bool, undo);
        QFETCH(QString, count);
        QFETCH(QString, composed);

        Review review(story());
        run(review, script);
        QCOMPARE(review.current(), current);
        QCOMPARE(review.left(), left);
        QCOMPARE(review.taken(), 5 - left);
        QCOMPARE(review.can_undo(), undo);
        QCOMPARE(count_text(review), count);
        QCOMPARE(review.composed(), composed);
        // Counts the choices one by one, so that left() cannot drift from what choice() tells of
        // each change.
        int counted = 0;
        for (int i = 0; i < review.count(); ++i) {
            counted += review.choice(i) == Choice::Left ? 1 : 0;
        }
        QCOMPARE(counted, left);
    }

    // The view follows the signals: a decision names the changes it changed, a move the change it reached.
    void signals_name_what_changed_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QList<int>>("choices"); // first and last of choices_changed; none when not emitted
        QTest::addColumn<QList<int>>("moves");   // each current_changed

        // Going from open to taken is reported although the composed text is the same, since the
        // choice itself changed.
        QTest::newRow("take") << "nn"
                              << "t" << QList<int>{2, 2} << QList<int>{};
        QTest::newRow("take of a taken change") << "nnt"
                                                << "t" << QList<int>{} << QList<int>{};
        QTest::newRow("leave all") << ""
                                   << "L" << QList<int>{0, 4} << QList<int>{};
        // Changes 1 and 3 were left and 0, 2 and 4 still open, so all five change and the range is
        // 0 to 4.
        QTest::newRow("take all where two are left") << "nlnnl"
                                                     << "T" << QList<int>{0, 4} << QList<int>{};
        // Both ends are already left (l at 0, p wraps to 4, l), so the range shrinks to the
        // changes that really differ, 1 to 3.
        QTest::newRow("leave all where the ends are left") << "lpl"
                                                           << "L" << QList<int>{1, 3} << QList<int>{};
        // The undo announces change 3 as reached even though it was already the current one.
        QTest::newRow("undo of a leave") << "nnnl"
                                         << "u" << QList<int>{3, 3} << QList<int>{3};
        QTest::newRow("undo of take all") << "nlT"
                                          << "u" << QList<int>{0, 4} << QList<int>{};
        QTest::newRow("next") << ""
                              << "n" << QList<int>{} << QList<int>{1};
        QTest::newRow("previous from the first") << ""
                                                 << "p" << QList<int>{} << QList<int>{4};
    }

    void signals_name_what_changed() {
        QFETCH(QString, before);
        QFETCH(QString, step);
        QFETCH(QList<int>, choices);
        QFETCH(QList<int>, moves);

        Review review(story());
        run(review, before);
        // The spies are attached after the preparing steps, so they record the signals of the
        // tested step alone.
        QSignalSpy changed(&review, &Review::choices_changed);
        QSignalSpy moved(&review, &Review::current_changed);
        run(review, step);
        // A step emits choices_changed once at most, with one range, even when it changes several
        // choices.
        QCOMPARE(changed.size(), choices.isEmpty() ? 0 : 1);
        if (!choices.isEmpty()) {
            QCOMPARE((QList<int>{changed[0][0].toInt(), changed[0][1].toInt()}), choices);
        }
        QList<int> reached;
        for (const QList<QVariant>& move : moved) {
            reached << move[0].toInt();
        }
        QCOMPARE(reached, moves);
    }

    void a_review_without_changes() {
        ReviewTextBuilder b;
        b.shared(u"Nothing to change.");
        // A change with both sides empty is not counted, so the review has nothing to decide and
        // its current change is -1.
        b.change(u"", u"");
        Review review(b.take());
        QCOMPARE(review.count(), 0);
        QCOMPARE(review.current(), -1);
        // With no changes, each kind of step must do nothing: no move, no choice and nothing to
        // undo.
        run(review, QStringLiteral("nptlTLu"));
        QCOMPARE(review.current(), -1);
        QVERIFY(!review.can_undo());
        QCOMPARE(review.composed(), QStringLiteral("Nothing to change."));
        QCOMPARE(count_text(review), QStringLiteral("No changes"));
        QCOMPARE(reached_text(review, -1), QStringLiteral("No changes to review"));
    }

    void quoted_data() {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("quoted");
        const QString a39(39, u'a');
        QTest::newRow("words") << "walked slowly along"
                               << "'walked slowly along'";
        QTest::newRow("white space as one space") << "  two\n\nlines\t and\u00a0more  "
                                                  << "'two lines and more'";
        QTest::newRow("a paragraph break") << "\n\n"
                                           << "a paragraph break";
        QTest::newRow("a paragraph break of other breaks") << " \u2029\t\u2029"
                                                           << "a paragraph break";
        QTest::newRow("a line break") << " \n "
                                      << "a line break";
        // Counted as two breaks, CR LF would be read as a paragraph break.
        QTest::newRow("CR LF is one line break") << "\r\n"
                                                 << "a line break";
        QTest::newRow("a space") << "\t "
                                 << "a space";
        // The ellipsis goes inside the closing quote and marks that words were cut off.
        const auto in_quotes = [](const QString& words, bool cut) {
            return u'\'' + words + (cut ? QStringLiteral("\u2026'") : QStringLiteral("'"));
        };
        QTest::newRow("forty characters") << QString(40, u'a') << in_quotes(QString(40, u'a'), false);
        QTest::newRow("cut after forty") << QString(41, u'a') << in_quotes(QString(40, u'a'), true);
        // The first forty characters are 39 letters and a space; the space is dropped before the
        // ellipsis.
        QTest::newRow("no space before the cut") << a39 + QStringLiteral(" bbbb") << in_quotes(a39, true);
        // The emoji takes two UTF-16 units, the 40th and the 41st. A cut after 40 would split the
        // pair, so it is left out whole.
        QTest::newRow("no half of an emoji") << a39 + QStringLiteral("\U0001F600b") << in_quotes(a39, true);
        // White space at the start does not use up the forty characters, so the word is neither
        // lost nor marked as cut.
        QTest::newRow("a long run of white space first")
            << QString(500, u' ') + QStringLiteral("word") << in_quotes(QStringLiteral("word"), false);
        QTest::newRow("a long run of white space after")
            << QStringLiteral("word") + QString(500, u' ') << in_quotes(QStringLiteral("word"), false);
        // Eight times "word " is forty characters, the last a space, so 39 remain before the
        // ellipsis.
        QTest::newRow("a long side") << QStringLiteral("word ").repeated(100000)
                                     << in_quotes(QStringLiteral("word ").repeated(8).trimmed(), true);
    }

    void quoted() {
        QFETCH(QString, side);
        QFETCH(QString, quoted);
        // The full name is needed because the fetched variable hides the function.
        QCOMPARE(stovrin::review::quoted(side), quoted);
    }

    void announcements_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("reached");  // of the current change, after the script
        QTest::addColumn<QString>("decision"); // of the current change, after the script

        // An open change is announced without a state when reached, while decision_text() already
        // words it as taken.
        QTest::newRow("replacement, open") << ""
                                           << "Change 1 of 5: 'walked slowly along' becomes 'strolled down'"
                                           << "Taken: 'walked slowly along' becomes 'strolled down'";
        QTest::newRow("replacement, taken") << "t"
                                            << "Change 1 of 5, taken: 'walked slowly along' becomes 'strolled down'"
                                            << "Taken: 'walked slowly along' becomes 'strolled down'";
        QTest::newRow("replacement, left") << "l"
                                           << "Change 1 of 5, left: 'walked slowly along' stays"
                                           << "Left: 'walked slowly along' stays";
        QTest::newRow("insertion, open") << "n"
                                         << "Change 2 of 5: ', humming' added"
                                         << "Taken: ', humming' added";
        // Leaving an insertion keeps its text out, so the wording differs from a replacement or a
        // deletion, whose original text stays.
        QTest::newRow("insertion, left") << "nl"
                                         << "Change 2 of 5, left: ', humming' stays out"
                                         << "Left: ', humming' stays out";
        // p from the first change wraps to the last. The quote drops the leading space that the
        // deleted text carries.
        QTest::newRow("deletion, open") << "p"
                                        << "Change 5 of 5: 'It was very late.' removed"
                                        << "Taken: 'It was very late.' removed";
        QTest::newRow("deletion, left") << "pl"
                                        << "Change 5 of 5, left: 'It was very late.' stays"
                                        << "Left: 'It was very late.' stays";
    }

    void announcements() {
        QFETCH(QString, script);
        QFETCH(QString, reached);
        QFETCH(QString, decision);
        Review review(story());
        run(review, script);
        QCOMPARE(reached_text(review, review.current()), reached);
        QCOMPARE(decision_text(review, review.current()), decision);
    }

    void undo_announcements_data() {
        QTest::addColumn<QString>("script"); // before the undo
        QTest::addColumn<QString>("undone");
        // The message names the state the change returns to, not the decision that was undone: a
        // leave on an open change gives "open", on a taken one "taken".
        QTest::newRow("a leave") << "nnl"
                                 << "Undone: change 3 of 5 is open again";
        QTest::newRow("a take after a leave") << "lt"
                                              << "Undone: change 1 of 5 is left again";
        QTest::newRow("a leave after a take") << "tl"
                                              << "Undone: change 1 of 5 is taken again";
        // For a decision on all the changes the message names the action instead, since the
        // changes may return to different states.
        QTest::newRow("take all") << "T"
                                  << "Undone: taking every change";
        QTest::newRow("leave all") << "L"
                                   << "Undone: leaving every change";
    }

    void undo_announcements() {
        QFETCH(QString, script);
        QFETCH(QString, undone);
        Review review(story());
        run(review, script);
        const auto what = review.undo();
        // Undo returns an empty optional when there is nothing to undo; QVERIFY ends the test here
        // before the value is read.
        QVERIFY(what.has_value());
        QCOMPARE(undone_text(review, *what), undone);
    }

    void statuses() {
        Review review(story());
        // Leaves changes 0 and 1. The three still open count as taken in the finished status,
        // hence 2 left and 3 taken.
        run(review, QStringLiteral("lnl"));
        QCOMPARE(all_text(Choice::Taken), QStringLiteral("Taken: every change"));
        QCOMPARE(all_text(Choice::Left), QStringLiteral("Left: every change"));
        QCOMPARE(comparing_status().text, QStringLiteral("\U0001F50D  Comparing the refined text with yours\u2026"));
        QCOMPARE(finished_status(review).text, QStringLiteral("\u2705  Review finished \u2014 2 left, 3 taken"));
        QCOMPARE(cancelled_status().text, QStringLiteral("\u23F9  Review cancelled"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReview)
#include "test_review.moc"
