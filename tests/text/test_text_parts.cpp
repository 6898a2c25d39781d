/*
 * Splits generated texts into parts under a token budget, halves single parts and joins parts
 * again, checking that no byte is lost on the way. The builders make long inputs with one known
 * kind of break, so a row can say where its cuts must fall. Qt Test runs a slot ending in _data
 * first, then its namesake once for each row. The central rule is that the leading white space
 * plus each part's text and separator, in order, make up the whole input.
 */
#include "text/text_parts.h"
#include "text/utf8.h"

#include <QTest>

#include <string>

using namespace stovrin::text;

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// "n paragraphs of m sentences", each sentence about 60 characters, separated by `gap`.
std::string chapter(std::size_t paragraphs, std::size_t sentences, std::string_view gap) {
    std::string text;
    for (std::size_t p = 0; p < paragraphs; ++p) {
        // The gap goes between paragraphs alone: 100 paragraphs hold 99 gaps, and the text ends
        // with a full stop.
        if (p > 0) {
            text += gap;
        }
        for (std::size_t s = 0; s < sentences; ++s) {
            // The two numbers make every sentence differ from the others, so a part lost or
            // swapped shows when the text is joined.
            text += (s > 0 ? " " : "") + std::string("Paragraph ") + std::to_string(p) + ", sentence " +
                    std::to_string(s) + " walks slowly across the page.";
        }
    }
    return text;
}

// Copies the texts without their separators, in the shape join_parts takes replacements; handing
// them back unchanged must rebuild the input.
std::vector<std::string> texts_of(const SplitText& split) {
    std::vector<std::string> texts;
    for (const TextPart& part : split.parts) {
        texts.emplace_back(part.text);
    }
    return texts;
}

// The code points of a text, for telling where a cut fell.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const utf8::Step step = utf8::decode_one(text);
        out += step.code_point.value_or(U'\uFFFD');
        text.remove_prefix(step.length);
    }
    return out;
}

// Where a row expects its cuts. The values travel through an int column, hence the int(...) casts.
enum Cut { ONE_PART, PARAGRAPH, SENTENCE, WORD, CLUSTER };

} // namespace

class TestTextParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void estimates_are_conservative_for_every_script_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("at_least");
        // Roughly what the common tokenizers take, never less.
        QTest::newRow("english") << QByteArray("The quick brown fox jumps over the lazy dog.") << 10;
        QTest::newRow("cyrillic") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82") << 3;
        QTest::newRow("cjk, a token a character") << QByteArray("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e") << 3;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80\xf0\x9f\x98\x80") << 4;
    }

    void estimates_are_conservative_for_every_script() {
        QFETCH(QByteArray, text);
        QFETCH(int, at_least);
        // Checks the lower bound alone: an estimate may be too high, but one too low would let a
        // part overrun its budget.
        QVERIFY2(estimate_tokens(text.toStdString()) >= std::size_t(at_least),
                 qPrintable(QString::number(estimate_tokens(text.toStdString()))));
    }

    void parts_join_back_and_fit_their_budget_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("parts_at_least");

        // The blank line inside must not cause a cut, as the budget is ample. The white space at
        // both ends must stay out of the part.
        QTest::newRow("short text, one part")
            << QByteArray("  One line.\n\nTwo lines.  \n") << 1000 << int(ONE_PART) << 1;
        QTest::newRow("chapter of 100 paragraphs")
            << QByteArray::fromStdString(chapter(100, 6, "\n\n")) << 1200 << int(PARAGRAPH) << 8;
        // The whole gap has to become the separator: a carriage return left on the part would make
        // the separator differ from the ones the test accepts.
        QTest::newRow("CRLF paragraphs") << QByteArray::fromStdString(chapter(40, 6, "\r\n\r\n")) << 600
                                         << int(PARAGRAPH) << 4;
        QTest::newRow("blank lines with spaces and tabs")
            << QByteArray::fromStdString(chapter(40, 6, "\n \t\n\n")) << 600 << int(PARAGRAPH) << 4;
        // One paragraph has no gap to cut at, so the cuts must fall back to sentence ends; later
        // rows take away sentence ends and spaces as well.
        QTest::newRow("single paragraph of 20,000 characters")
            << QByteArray::fromStdString(chapter(1, 340, "")) << 1200 << int(SENTENCE) << 4;
        QTest::newRow("single word of 20,000 characters")
            << QByteArray::fromStdString(repeat("a", 20000)) << 1200 << int(CLUSTER) << 4;
        QTest::newRow("words without sentence ends")
            << QByteArray::fromStdString(repeat("word ", 4000)) << 1200 << int(WORD) << 4;
        QTest::newRow("CJK sentences without spaces")
            << QByteArray::fromStdString(repeat("\xe6\x98\xa5\xe3\x81\xae\xe6\x97\xa5\xe3\x80\x82", 2000)) << 1200
            << int(SENTENCE) << 4;
        QTest::newRow("CJK without sentence ends")
            << QByteArray::fromStdString(repeat("\xe6\x98\xa5", 6000)) << 1200 << int(CLUSTER) << 4;
        // A family (man, ZWJ, woman, ZWJ, girl), a thumbs-up with a skin tone, a flag, a keycap and an e with a
        // combining acute: none may be cut inside.
        QTest::newRow("emoji sequences and combining marks")
            << QByteArray::fromStdString(repeat("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91"
                                                "\xa7\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"
                                                "1\xef\xb8\x8f\xe2\x83\xa3"
                                                "e\xcc\x81",
                                                800))
            << 1200 << int(CLUSTER) << 4;
    }

    // Joining the parts as they are gives back the text byte for byte, every part fits its budget, and no part
    // starts or ends inside a grapheme cluster or with white space.
    void parts_join_back_and_fit_their_budget() {
        QFETCH(QByteArray, text);
        QFETCH(int, budget);
        QFETCH(int, cut);
        QFETCH(int, parts_at_least);
        const std::string input = text.toStdString();
        const SplitText split = split_text(input, std::size_t(budget));

        QCOMPARE(join_parts(split.leading, split.parts, texts_of(split)), input);
        QVERIFY2(split.parts.size() >= std::size_t(parts_at_least), qPrintable(QString::number(split.parts.size())));
        if (cut == ONE_PART) {
            QCOMPARE(split.parts.size(), std::size_t(1));
        }
        for (std::size_t i = 0; i < split.parts.size(); ++i) {
            const TextPart& part = split.parts[i];
            QVERIFY(!part.text.empty());
            QVERIFY2(estimate_tokens(part.text) <= std::size_t(budget), qPrintable(QString::number(i)));
            // An empty result means well-formed UTF-8; a cut between the bytes of one character
            // would fail here.
            QVERIFY(!utf8::first_invalid(part.text));
            // U+1F1F7 below is the second half of the flag in the emoji row, so a part starting
            // with it would mean a flag cut in two. front() and back() need the check for empty
            // text above.
            const std::u32string points = code_points(part.text);
            QVERIFY(points.front() != U' ' && points.back() != U' ' && points.back() != U'\n');
            // Nothing that extends a cluster starts a part, and no joiner ends one.
            QVERIFY(points.front() != U'\u200D' && points.front() != U'\u0301' && points.front() != U'\uFE0F' &&
                    points.front() != U'\u20E3' && points.front() != U'\U0001F3FD' && points.front() != U'\U0001F1F7');
            QVERIFY(points.back() != U'\u200D');
            // The last part is followed by no cut, so its separator is just the white space that
            // ends the text and follows no row's rule.
            if (i + 1 == split.parts.size()) {
                continue;
            }
            const std::string separator(part.separator);
            switch (cut) {
            case PARAGRAPH:
                QVERIFY2(separator == "\n\n" || separator == "\r\n\r\n" || separator == "\n \t\n\n", separator.c_str());
                break;
            case SENTENCE:
                QVERIFY(separator == " " || separator.empty());
                QVERIFY(part.text.ends_with(".") || part.text.ends_with("\xe3\x80\x82"));
                break;
            case WORD:
                QCOMPARE(separator, std::string(" "));
                break;
            case CLUSTER:
                QVERIFY(separator.empty());
                break;
            default:
                break;
            }
        }
    }

    void a_part_is_halved_at_its_best_break_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("separator");
        QTest::addColumn<QByteArray>("second");
        // The sentence end after "Two." at offset 9 lies nearer the middle of the 23 characters
        // than the blank line at 16, yet the paragraph break must win.
        QTest::newRow("paragraphs beat sentences")
            << QByteArray("One. Two. Three.\n\nFour.") << QByteArray("One. Two. Three.") << QByteArray("\n\n")
            << QByteArray("Four.");
        // In 30 characters the sentence ends at 8 and 20 lie 7 and 5 from the middle, so the
        // second is taken.
        QTest::newRow("the sentence end nearest the middle")
            << QByteArray("One two. Three four. Five six.") << QByteArray("One two. Three four.") << QByteArray(" ")
            << QByteArray("Five six.");
        QTest::newRow("words") << QByteArray("alpha beta gamma delta") << QByteArray("alpha beta") << QByteArray(" ")
                               << QByteArray("gamma delta");
        QTest::newRow("a family emoji stays whole")
            << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xf0\x9f\x98\x80")
            << QByteArray("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9") << QByteArray()
            << QByteArray("\xf0\x9f\x98\x80");
    }

    void a_part_is_halved_at_its_best_break() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, second);
        const std::string input = text.toStdString();
        // The part's own separator must pass to the second half, and the first half gets the white
        // space at the cut, so the two halves can stand in for the part with no byte changed.
        const auto halves = halve({input, "\n"});
        QVERIFY(halves.has_value());
        QCOMPARE(std::string(halves->first.text), first.toStdString());
        QCOMPARE(std::string(halves->first.separator), separator.toStdString());
        QCOMPARE(std::string(halves->second.text), second.toStdString());
        QCOMPARE(std::string(halves->second.separator), std::string("\n"));
    }

    void a_single_code_point_cannot_be_halved() {
        // Three bytes but one character, so there is no place to cut; two letters are enough for
        // one.
        QVERIFY(!halve({"\xe6\x98\xa5", ""}).has_value());
        QVERIFY(halve({"ab", ""}).has_value());
    }

    void partial_join_leaves_off_the_last_separator() {
        const std::string input = "\n  One.\n\nTwo.\n\nThree.\n";
        const SplitText split = split_text(input, 2);
        QCOMPARE(split.parts.size(), std::size_t(3));
        // Two texts for three parts join only that far: the blank line after "Deux." is left off,
        // while with all three texts the final line break comes back.
        QCOMPARE(join_parts(split.leading, split.parts, {"Un.", "Deux."}), std::string("\n  Un.\n\nDeux."));
        QCOMPARE(join_parts(split.leading, split.parts, {"Un.", "Deux.", "Trois."}),
                 std::string("\n  Un.\n\nDeux.\n\nTrois.\n"));
    }

    void white_space_alone_has_no_part() {
        const SplitText split = split_text(" \n\t ", 100);
        QVERIFY(split.parts.empty());
        QCOMPARE(std::string(split.leading), std::string(" \n\t "));
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The .moc file below holds the
// meta-object code that a Q_OBJECT class defined in a .cpp needs.
QTEST_GUILESS_MAIN(TestTextParts)
#include "test_text_parts.moc"
