/*
 * Compares pairs of texts word by word and checks the changes found, written as "before→after",
 * against the list in each row. A comparison holds byte offsets into both texts and not the text,
 * so the same two strings have to be handed to compare_words, changes_of and compose. Each row of
 * the two large tables also goes through check_comparison, which tests the rules that hold for any
 * pair and rebuilds both texts from the pieces. Qt's own boundary finder judges there whether a
 * piece starts inside a grapheme cluster.
 */
#include "text/utf8.h"
#include "text/white_space.h"
#include "text/word_diff.h"

#include <QTest>
#include <QTextBoundaryFinder>

#include <string>
#include <vector>

using namespace stovrin::text;

namespace {

// U+2192 in UTF-8, set between the two sides of a change. With nothing before it the change is an
// insertion, with nothing after it a deletion.
const QByteArray ARROW = "\xe2\x86\x92";

// Offsets are bytes and half-open. An insertion has before_begin equal to before_end and so gives
// an empty view; the view points into the caller's text.
std::string_view before_of(std::string_view text, const DiffPiece& piece) {
    return text.substr(piece.before_begin, piece.before_end - piece.before_begin);
}

std::string_view after_of(std::string_view text, const DiffPiece& piece) {
    return text.substr(piece.after_begin, piece.after_end - piece.after_begin);
}

// Each change as "before→after".
QByteArrayList changes_of(std::string_view before, std::string_view after, const Comparison& comparison) {
    QByteArrayList out;
    for (const DiffPiece& piece : comparison.pieces) {
        // Shared pieces are passed over, so the place of a change in this list is also its place
        // in the choices given to compose.
        if (piece.changed) {
            const std::string_view from = before_of(before, piece);
            const std::string_view to = after_of(after, piece);
            out << QByteArray(from.data(), qsizetype(from.size())) + ARROW +
                       QByteArray(to.data(), qsizetype(to.size()));
        }
    }
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const utf8::Step step = utf8::decode_one(text);
        out += step.code_point.value_or(U'\uFFFD');
        text.remove_prefix(step.length);
    }
    return out;
}

bool is_line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The offsets at which Qt's own reading of Unicode's grapheme cluster rules lets a text be cut: the starts of
// the code points it decodes (an ill-formed subpart stands as one U+FFFD) that QTextBoundaryFinder calls cluster
// boundaries, and the text's two ends.
std::vector<bool> cluster_boundaries(std::string_view text) {
    QString decoded;
    // Maps each byte offset to its UTF-16 offset, or -1 inside a character. For "é!" the map is 0,
    // -1, 1, 2: é has two bytes but one UTF-16 unit, and the extra entry stands for the end of the
    // text.
    std::vector<qsizetype> utf16_at(text.size() + 1, -1);
    std::size_t i = 0;
    while (i < text.size()) {
        utf16_at[i] = decoded.size();
        const utf8::Step step = utf8::decode_one(text.substr(i));
        const char32_t c = step.code_point.value_or(U'\uFFFD');
        decoded += QString::fromUcs4(&c, 1);
        i += step.length;
    }
    utf16_at[text.size()] = decoded.size();
    std::vector<bool> boundary(text.size() + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (utf16_at[at] >= 0) {
            finder.setPosition(utf16_at[at]);
            boundary[at] = finder.isAtBoundary();
        }
    }
    // Both ends count as boundaries whatever the finder says. An empty text has a vector of one
    // entry, which is both front and back.
    boundary.front() = true;
    boundary.back() = true;
    return boundary;
}

// The white space a text starts (or ends) with; a space that a combining mark or a joiner extends belongs to
// that cluster, not to the run.
std::u32string leading_space(std::u32string text, bool from_end) {
    // Reversing lets one loop count from either end. The run comes out reversed as well, so it may
    // be compared only with another taken from the same end.
    if (from_end) {
        text = std::u32string(text.rbegin(), text.rend());
    }
    std::size_t n = 0;
    while (n < text.size() && is_white_space(text[n])) {
        ++n;
    }
    // For a space, U+0301 and b, n is 1 and the mark follows, so the space belongs to the mark's
    // cluster and the run is empty. From the end no such step is needed: reversed, the mark comes
    // before its space and stops the loop at once.
    const bool extended = !from_end && n > 0 && n < text.size() &&
                          ((text[n] >= 0x0300 && text[n] <= 0x036F) || text[n] == 0x200D || text[n] == 0x200C);
    return text.substr(0, extended ? n - 1 : n);
}

// What every comparison must be: its pieces cover both texts end to end, a shared piece holds the same bytes on
// both sides, no piece starts inside a character or a grapheme cluster, no change (short of one that gave up)
// holds a line break beside anything but white space or starts or ends with white space that both of its sides
// share, and taking every change gives `after` back, leaving every change `before`.
void check_comparison(std::string_view before, std::string_view after, const Comparison& comparison) {
    std::size_t at_before = 0;
    std::size_t at_after = 0;
    const std::vector<bool> before_boundaries = cluster_boundaries(before);
    const std::vector<bool> after_boundaries = cluster_boundaries(after);
    std::size_t changes = 0;
    for (const DiffPiece& piece : comparison.pieces) {
        // Each piece has to start where the one before it ended, which rules out gaps and
        // overlaps; the two comparisons after the loop close the chain at the ends of the texts.
        QCOMPARE(piece.before_begin, at_before);
        QCOMPARE(piece.after_begin, at_after);
        QVERIFY(piece.before_end >= piece.before_begin && piece.after_end >= piece.after_begin);
        QVERIFY(piece.before_end <= before.size() && piece.after_end <= after.size());
        // Checking starts covers the ends too, since an end is the next piece's start or the end
        // of the text. The index is in range thanks to the checks just above.
        QVERIFY2(before_boundaries[piece.before_begin], qPrintable(QString::number(piece.before_begin)));
        QVERIFY2(after_boundaries[piece.after_begin], qPrintable(QString::number(piece.after_begin)));
        at_before = piece.before_end;
        at_after = piece.after_end;
        if (!piece.changed) {
            QVERIFY(piece.before_end > piece.before_begin);
            QCOMPARE(before_of(before, piece), after_of(after, piece));
            continue;
        }
        ++changes;
        QVERIFY(piece.before_end > piece.before_begin || piece.after_end > piece.after_begin);
        // A change that gave up takes in everything between the shared start and end, line breaks
        // included, so the two rules below need not hold for it.
        if (comparison.gave_up) {
            continue;
        }
        const std::u32string from = code_points(before_of(before, piece));
        const std::u32string to = code_points(after_of(after, piece));
        // Both sides are looked at as one, so a word replaced by a line break fails too, while a
        // space replaced by one passes.
        const std::u32string both = from + to;
        bool line_break = false;
        bool other = false;
        for (const char32_t c : both) {
            line_break = line_break || is_line_break(c);
            other = other || !is_white_space(c);
        }
        QVERIFY2(!(line_break && other), "a change holds a line break beside words");
        // With one side empty nothing can be shared, so a deletion such as " world" may start with
        // a space.
        if (!from.empty() && !to.empty()) {
            for (const bool from_end : {false, true}) {
                // Whole runs are compared: a space against a line break is fine, a space against a
                // space should have been left outside the change.
                const std::u32string space = leading_space(from, from_end);
                QVERIFY2(space.empty() || space != leading_space(to, from_end), "a change keeps shared white space");
            }
        }
    }
    QCOMPARE(at_before, before.size());
    QCOMPARE(at_after, after.size());
    QCOMPARE(compose(before, after, comparison, std::vector<bool>(changes, true)), std::string(after));
    QCOMPARE(compose(before, after, comparison, std::vector<bool>(changes, false)), std::string(before));
    QCOMPARE(compose(before, after, comparison, {}), std::string(before));
}

// Gives "w0 w1 w2" for a count of 3 and the stem w. The numbers keep every word unique, so texts
// with different stems have only spaces in common.
std::string words(std::size_t count, std::string_view stem) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i > 0 ? " " : "") + std::string(stem) + std::to_string(i);
    }
    return text;
}

} // namespace

class TestWordDiff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changes_read_as_an_editor_marks_them_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArrayList>("changes");

        QTest::newRow("identical texts") << QByteArray("She walked home.\nThen she slept.")
                                         << QByteArray("She walked home.\nThen she slept.") << QByteArrayList{};
        QTest::newRow("both empty") << QByteArray() << QByteArray() << QByteArrayList{};
        QTest::newRow("everything changed") << QByteArray("The quick brown fox") << QByteArray("A lazy dog sleeps")
                                            << QByteArrayList{"The quick brown fox" + ARROW + "A lazy dog sleeps"};
        QTest::newRow("everything changed but the punctuation")
            << QByteArray("Hello, world.") << QByteArray("Goodbye; moon!")
            << QByteArrayList{"Hello, world." + ARROW + "Goodbye; moon!"};
        QTest::newRow("one word changed")
            << QByteArray("The cat sat on the mat.") << QByteArray("The dog sat on the mat.")
            << QByteArrayList{"cat" + ARROW + "dog"};
        // Added words bring the space after them; a word taken from the end of the text, in the
        // next row, brings the space before it.
        QTest::newRow("a word added") << QByteArray("He went to town") << QByteArray("He went quickly to the town")
                                      << QByteArrayList{ARROW + "quickly ", ARROW + "the "};
        QTest::newRow("a word taken away")
            << QByteArray("Hello world") << QByteArray("Hello") << QByteArrayList{" world" + ARROW};
        QTest::newRow("from nothing") << QByteArray() << QByteArray("Hello") << QByteArrayList{ARROW + "Hello"};
        QTest::newRow("punctuation only") << QByteArray("Yes, she said.") << QByteArray("Yes; she said!")
                                          << QByteArrayList{"," + ARROW + ";", "." + ARROW + "!"};
        QTest::newRow("punctuation beside a changed word stays apart")
            << QByteArray("Wait, he said") << QByteArray("Wait; she said")
            << QByteArrayList{"," + ARROW + ";", "he" + ARROW + "she"};
        QTest::newRow("white space only") << QByteArray("one two  three") << QByteArray("one  two three")
                                          << QByteArrayList{" " + ARROW + "  ", "  " + ARROW + " "};
        QTest::newRow("a tab for a space")
            << QByteArray("a b") << QByteArray("a\tb") << QByteArrayList{" " + ARROW + "\t"};
        QTest::newRow("line endings only") << QByteArray("one two\nthree four") << QByteArray("one\ntwo three four")
                                           << QByteArrayList{" " + ARROW + "\n", "\n" + ARROW + " "};
        // CR and LF form one grapheme cluster, so a change that took the CR alone would end inside
        // it.
        QTest::newRow("CRLF against LF") << QByteArray("One.\r\nTwo.\r\n") << QByteArray("One.\nTwo.\n")
                                         << QByteArrayList{"\r\n" + ARROW + "\n", "\r\n" + ARROW + "\n"};
        // A move shows as a deletion and an insertion. The longer sentence stays shared, and each
        // change takes along the one space that parted the sentences.
        QTest::newRow("a moved sentence")
            << QByteArray("It rained. We stayed inside all day.") << QByteArray("We stayed inside all day. It rained.")
            << QByteArrayList{"It rained. " + ARROW, ARROW + " It rained."};
        QTest::newRow("two sentences swapped")
            << QByteArray("The cat slept. The dog barked.") << QByteArray("The dog barked. The cat slept.")
            << QByteArrayList{"The cat slept. " + ARROW, ARROW + " The cat slept."};
        // The three added dots are the same text wherever among the six they are placed. The line
        // break must still be a change of its own between the dots and the new word.
        QTest::newRow("an insertion that can move along a repeated symbol, before a line break")
            << QByteArray("Wait...") << QByteArray("Wait......\nYes")
            << QByteArrayList{ARROW + "...", ARROW + "\n", ARROW + "Yes"};
        // Without spaces each character counts by itself, so the single shared 吃 is enough to keep
        // the two changes apart.
        QTest::newRow("CJK character by character") << QByteArray("我喜欢吃苹果。") << QByteArray("我爱吃香蕉。")
                                                    << QByteArrayList{"喜欢" + ARROW + "爱", "苹果" + ARROW + "香蕉"};
        QTest::newRow("kana") << QByteArray("これはペンです。") << QByteArray("これは本です。")
                              << QByteArrayList{"ペン" + ARROW + "本"};
        QTest::newRow("Hangul syllables")
            << QByteArray("안녕하세요") << QByteArray("안녕하십니까") << QByteArrayList{"세요" + ARROW + "십니까"};
        // A family (man, ZWJ, woman, ZWJ, girl, then boy), a thumbs-up with two skin tones, two flags.
        QTest::newRow("emoji sequences stay whole")
            << QByteArray("Family 👨\u200d👩\u200d👧 and 👍\U0001F3FD from 🇫🇷")
            << QByteArray("Family 👨\u200d👩\u200d👦 and 👍\U0001F3FF from 🇩🇪")
            << QByteArrayList{"👨\u200d👩\u200d👧" + ARROW + "👨\u200d👩\u200d👦", "👍\U0001F3FD" + ARROW + "👍\U0001F3FF",
                              "🇫🇷" + ARROW + "🇩🇪"};
        QTest::newRow("keycaps and tag flags stay whole")
            << QByteArray("Press 1\uFE0F\u20E3 in 🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F")
            << QByteArray("Press 2\uFE0F\u20E3 in 🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F")
            << QByteArrayList{"1\uFE0F\u20E3" + ARROW + "2\uFE0F\u20E3",
                              "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F" + ARROW +
                                  "🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"};
        QTest::newRow("combining marks stay with their letters")
            << QByteArray("the re\u0301sume\u0301 is here") << QByteArray("the re\u0300sume\u0300 is here")
            << QByteArrayList{"re\u0301sume\u0301" + ARROW + "re\u0300sume\u0300"};
        // The two forms look the same on screen but differ in bytes, and no normalization makes
        // them equal: they are a change.
        QTest::newRow("a precomposed letter against a combining mark")
            << QByteArray("caf\u00e9 noir") << QByteArray("cafe\u0301 noir")
            << QByteArrayList{"caf\u00e9" + ARROW + "cafe\u0301"};
        QTest::newRow("a mark on a space stays with the space")
            << QByteArray("a \u0301b c") << QByteArray("a \u0301b d") << QByteArrayList{"c" + ARROW + "d"};
        // A cluster never extends past a line break, so the mark starts one of its own and a
        // change may begin with it.
        QTest::newRow("a mark after a line break")
            << QByteArray("x\n\u0301y") << QByteArray("x\n\u0301z") << QByteArrayList{"\u0301y" + ARROW + "\u0301z"};
        QTest::newRow("a paragraph break added") << QByteArray("One. Two three.") << QByteArray("One.\n\nTwo four.")
                                                 << QByteArrayList{" " + ARROW + "\n\n", "three" + ARROW + "four"};
        // The line break may not share a change with words, so what would be one replacement
        // becomes three changes. "slowly" and "Slowly" differ in case and count as different
        // words.
        QTest::newRow("a paragraph break added among new words")
            << QByteArray("He walked slowly home.") << QByteArray("He walked.\n\nSlowly, home.")
            << QByteArrayList{" slowly" + ARROW + ".", ARROW + "\n\n", ARROW + "Slowly,"};
        QTest::newRow("a paragraph break taken away")
            << QByteArray("first part.\n\nsecond part.") << QByteArray("first part. second part.")
            << QByteArrayList{"\n\n" + ARROW + " "};
        QTest::newRow("a paragraph break for a line break")
            << QByteArray("Line one\n\nLine two") << QByteArray("Line one\nLine two")
            << QByteArrayList{"\n\n" + ARROW + "\n"};
        // The space that both texts hold stays shared and stands between the two changes, though
        // it is all they have in common.
        QTest::newRow("words taken away before a new line break keep the space both sides hold")
            << QByteArray("Then we slept now ") << QByteArray(" \n")
            << QByteArrayList{"Then we slept now" + ARROW, ARROW + "\n"};
        QTest::newRow("a line break taken away and words added after the space both sides hold")
            << QByteArray("Yes.\n ") << QByteArray("Yes. The end. Then home")
            << QByteArrayList{"\n" + ARROW, ARROW + "The end. Then home"};
        QTest::newRow("changes on both sides of a kept line break")
            << QByteArray("red\nblue") << QByteArray("green\nyellow")
            << QByteArrayList{"red" + ARROW + "green", "blue" + ARROW + "yellow"};
        QTest::newRow("edits between spaces are one change")
            << QByteArray("She walked slowly along the river.") << QByteArray("She strolled down the river.")
            << QByteArrayList{"walked slowly along" + ARROW + "strolled down"};
        // The shared "on" is too short to stand between two replacements and is taken into one
        // change. In the next two rows "beside" keeps them apart, and so does 42, a number no
        // longer than "on".
        QTest::newRow("a short shared word between two replacements")
            << QByteArray("the cat sat on the mat") << QByteArray("a dog lay on a rug")
            << QByteArrayList{"the cat sat on the mat" + ARROW + "a dog lay on a rug"};
        QTest::newRow("a longer shared word keeps replacements apart")
            << QByteArray("the cat sat beside the mat") << QByteArray("a dog lay beside a rug")
            << QByteArrayList{"the cat sat" + ARROW + "a dog lay", "the mat" + ARROW + "a rug"};
        QTest::newRow("a shared number keeps replacements apart")
            << QByteArray("He paid 42 dollars") << QByteArray("She gave 42 euros")
            << QByteArrayList{"He paid" + ARROW + "She gave", "dollars" + ARROW + "euros"};
        // The apostrophe and the hyphen do not end a word, so "don't" is replaced whole and not
        // cut down to what differs.
        QTest::newRow("inner apostrophes and hyphens")
            << QByteArray("don't stop a well-known act") << QByteArray("do not stop a little-known act")
            << QByteArrayList{"don't" + ARROW + "do not", "well-known" + ARROW + "little-known"};
        QTest::newRow("a number with separators is one word")
            << QByteArray("It cost 1,000.50 in all") << QByteArray("It cost 1,000.75 in all")
            << QByteArrayList{"1,000.50" + ARROW + "1,000.75"};
        // C3 opens a two-byte character that never comes. The change has to carry the raw byte,
        // not a replacement character, or compose could not give the text back.
        QTest::newRow("ill-formed bytes") << QByteArray("caf\xc3 ok") << QByteArray("caf\xc3\xa9 ok")
                                          << QByteArrayList{"caf\xc3" + ARROW + "caf\xc3\xa9"};
    }

    void changes_read_as_an_editor_marks_them() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QByteArrayList, changes);
        const std::string from = before.toStdString();
        const std::string to = after.toStdString();
        const Comparison comparison = compare_words(from, to);
        QVERIFY(!comparison.gave_up);
        QCOMPARE(changes_of(from, to, comparison), changes);
        check_comparison(from, to, comparison);
    }

    void gives_up_past_the_cost_limit_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<qulonglong>("cost_limit");
        QTest::addColumn<bool>("gave_up");
        QTest::addColumn<QByteArrayList>("changes");

        // With a limit of 1 the search stops and all between the shared "Start. " and ". End."
        // becomes one change. The next row expects the same change from a finished search, so only
        // the flag tells the two apart.
        QTest::newRow("a tiny limit") << QByteArray("Start. a b, c d. End.") << QByteArray("Start. w x; y z. End.")
                                      << qulonglong(1) << true << QByteArrayList{"a b, c d" + ARROW + "w x; y z"};
        QTest::newRow("the default limit is enough")
            << QByteArray("Start. a b, c d. End.") << QByteArray("Start. w x; y z. End.")
            << qulonglong(COMPARISON_COST_LIMIT) << false << QByteArrayList{"a b, c d" + ARROW + "w x; y z"};
        // Line breaks in the middle do not cut a change that gave up.
        QTest::newRow("giving up keeps line breaks in the one change")
            << QByteArray("Start.\na\n\nb\nEnd.") << QByteArray("Start.\nc\n\nd\nEnd.") << qulonglong(1) << true
            << QByteArrayList{"a\n\nb" + ARROW + "c\n\nd"};
        // Between the shared "a " and "c" the first text has nothing left, so even a limit of 0 is
        // not passed.
        QTest::newRow("an insertion costs no search")
            << QByteArray("a c") << QByteArray("a b c") << qulonglong(0) << false << QByteArrayList{ARROW + "b "};
        // Twenty thousand words on each side with none in common drive the search past the default
        // limit.
        QTest::newRow("texts that share nothing, at the default limit")
            << QByteArray::fromStdString("Start. " + words(20000, "w") + " End.")
            << QByteArray::fromStdString("Start. " + words(20000, "v") + " End.") << qulonglong(COMPARISON_COST_LIMIT)
            << true
            << QByteArrayList{QByteArray::fromStdString(words(20000, "w")) + ARROW +
                              QByteArray::fromStdString(words(20000, "v"))};
    }

    void gives_up_past_the_cost_limit() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(qulonglong, cost_limit);
        QFETCH(bool, gave_up);
        QFETCH(QByteArrayList, changes);
        const std::string from = before.toStdString();
        const std::string to = after.toStdString();
        const Comparison comparison = compare_words(from, to, cost_limit);
        QCOMPARE(comparison.gave_up, gave_up);
        QCOMPARE(changes_of(from, to, comparison), changes);
        check_comparison(from, to, comparison);
    }

    // A long text with a few edits far apart costs little: the limit bounds the search, not the length.
    void a_long_text_with_few_edits_does_not_give_up() {
        std::string from = words(30000, "w");
        std::string to = from;
        to.replace(to.find("w100 "), 5, "x100 ");
        to.replace(to.find("w15000 "), 7, "w15000 new ");
        to.replace(to.find("w29998"), 6, "x29998");
        // Comparing each of 30,000 words with each would take 900 million steps, so a limit of one
        // million holds only if the search grows with the edits.
        const Comparison comparison = compare_words(from, to, 1'000'000);
        QVERIFY(!comparison.gave_up);
        // The outer parentheses keep the macro from reading the commas in the braces as argument
        // separators.
        QCOMPARE(changes_of(from, to, comparison),
                 (QByteArrayList{"w100" + ARROW + "x100", ARROW + "new ", "w29998" + ARROW + "x29998"}));
        check_comparison(from, to, comparison);
    }

    // A choice per change, counted in order, takes that change's side alone.
    void a_mix_of_choices_takes_each_change_on_its_own_data() {
        QTest::addColumn<QList<bool>>("take");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("none") << QList<bool>{} << QByteArray("She walked slowly home, humming.\n\nThe sky was grey.");
        // Shorter than the list of changes: the three without a choice are left as they were.
        QTest::newRow("the first") << QList<bool>{true}
                                   << QByteArray("She strolled home, humming.\n\nThe sky was grey.");
        QTest::newRow("the second and the last")
            << QList<bool>{false, true, false, true}
            << QByteArray("She walked slowly home; humming.\n\nThe sky was a pale grey.");
        QTest::newRow("the line break alone")
            << QList<bool>{false, false, true} << QByteArray("She walked slowly home, humming.\nThe sky was grey.");
        QTest::newRow("all") << QList<bool>{true, true, true, true}
                             << QByteArray("She strolled home; humming.\nThe sky was a pale grey.");
    }

    void a_mix_of_choices_takes_each_change_on_its_own() {
        QFETCH(QList<bool>, take);
        QFETCH(QByteArray, text);
        const std::string from = "She walked slowly home, humming.\n\nThe sky was grey.";
        const std::string to = "She strolled home; humming.\nThe sky was a pale grey.";
        const Comparison comparison = compare_words(from, to);
        // Fixes the order that the rows count on: 0 the verb, 1 the comma, 2 the paragraph break,
        // 3 the added words.
        QCOMPARE(changes_of(from, to, comparison),
                 (QByteArrayList{"walked slowly" + ARROW + "strolled", "," + ARROW + ";", "\n\n" + ARROW + "\n",
                                 ARROW + "a pale "}));
        QCOMPARE(compose(from, to, comparison, std::vector<bool>(take.begin(), take.end())), text.toStdString());
    }
};

QTEST_GUILESS_MAIN(TestWordDiff)
#include "test_word_diff.moc"
