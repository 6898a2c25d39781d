/*
 * Checks how TokenTable splits UTF-8 text into tokens, which kind each token gets and which tokens
 * share an id. A result holds an id per token and the byte offsets where tokens start; the table
 * that made it turns an id back into a kind, so the two have to be used together. The data-driven
 * test renders each cut as one readable string and compares that, while the tests of ill-formed
 * bytes and of ids look at offsets and ids directly.
 */
#include "text/word_tokens.h"

#include <QTest>

#include <string>

using namespace stovrin::text;

// QTest needs the metatype for a std::string column. Keeping the input as std::string passes the
// exact bytes to the tokenizer.
Q_DECLARE_METATYPE(std::string)

namespace {

// The tokens of a text, each as its bytes and a letter for its kind: w(ord), i(deograph), s(ymbol), _ (space),
// l(ine break), p(aragraph break).
QString cut(const std::string& text) {
    TokenTable table;
    const TokenizedText tokens = table.tokenize(text);
    QStringList out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // The enum's value picks the letter, so the letters must stay in the order of TokenKind's
        // members.
        const char kind = "wis_lp"[static_cast<int>(table.kind(tokens.ids[i]))];
        // starts has one entry more than there are tokens, the end of the text, so starts[i + 1]
        // also exists for the last token.
        const std::string bytes = text.substr(tokens.starts[i], tokens.starts[i + 1] - tokens.starts[i]);
        // fromUtf8 puts replacement characters in place of ill-formed bytes, so this string can't
        // tell one bad byte from another; offsets can.
        out << QLatin1Char(kind) + QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    return out.join(QLatin1Char('|'));
}

} // namespace

class TestWordTokens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts_cut_into_tokens_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QString>("tokens");

        QTest::newRow("words, spaces, punctuation") << std::string("Hi,  you!") << QStringLiteral("wHi|s,|_  |wyou|s!");
        // An apostrophe or hyphen joins only with a letter on both sides: 'n' gives three tokens
        // and -- gives two symbols.
        QTest::newRow("apostrophes and hyphens inside words")
            << std::string("don't well-known rock 'n' roll--yes")
            << QStringLiteral("wdon't|_ |wwell-known|_ |wrock|_ |s'|wn|s'|_ |wroll|s-|s-|wyes");
        QTest::newRow("a curly apostrophe") << std::string("it\u2019s") << QStringLiteral("wit\u2019s");
        QTest::newRow("numbers with separators")
            << std::string("1,000.50 and 3.") << QStringLiteral("w1,000.50|_ |wand|_ |w3|s.");
        QTest::newRow("LF, CR LF, CR") << std::string("a\nb\r\nc\rd") << QStringLiteral("wa|l\n|wb|l\r\n|wc|l\r|wd");
        // The second break runs from the first CR to the last LF, with the space and tab between;
        // the two spaces before c are a token of their own.
        QTest::newRow("paragraph breaks, spaces between them kept, indentation not")
            << std::string("a\n\nb\r\n \t\r\n  c\u2029d")
            << QStringLiteral("wa|p\n\n|wb|p\r\n \t\r\n|_  |wc|p\u2029|wd");
        QTest::newRow("tabs and no-break spaces are spaces")
            << std::string("a\t\u00a0b") << QStringLiteral("wa|_\t\u00a0|wb");
        QTest::newRow("CJK, kana and Hangul one by one")
            << std::string("漢字かなカナ한국") << QStringLiteral("i漢|i字|iか|iな|iカ|iナ|i한|i국");
        QTest::newRow("a voiced mark stays on its kana") << std::string("か\u3099") << QStringLiteral("iか\u3099");
        QTest::newRow("CJK punctuation") << std::string("好。好") << QStringLiteral("i好|s。|i好");
        QTest::newRow("letters beside CJK") << std::string("abc漢") << QStringLiteral("wabc|i漢");
        QTest::newRow("conjoining jamo make one syllable")
            << std::string("\u1100\u1161\u11a8\u1100") << QStringLiteral("i\u1100\u1161\u11a8|i\u1100");
        QTest::newRow("combining marks in words")
            << std::string("re\u0301sume\u0301 nai\u0308ve") << QStringLiteral("wre\u0301sume\u0301|_ |wnai\u0308ve");
        // The mark takes the second space with it, so the run of spaces ends after the first.
        QTest::newRow("a mark on a space is a symbol of its own")
            << std::string("a  \u0301b") << QStringLiteral("wa|_ |s \u0301|wb");
        QTest::newRow("a mark after a line break starts a word")
            << std::string("a\n\u0301b") << QStringLiteral("wa|l\n|w\u0301b");
        QTest::newRow("a mark on punctuation") << std::string(".\u0301a") << QStringLiteral("s.\u0301|wa");
        // Regional indicators pair up from the left: five of them give two flags and a single one
        // left over.
        QTest::newRow("emoji: ZWJ family, skin tone, flags, keycap, tag flag")
            << std::string("👨\u200d👩\u200d👧👍\U0001F3FD🇫🇷🇩🇪🇮#"
                           "\uFE0F\u20E3🏴\U000E0067\U000E0062\U000E0073\U000E0063"
                           "\U000E0074\U000E007F")
            << QStringLiteral("s👨\u200d👩\u200d👧|s👍\U0001F3FD|s🇫🇷|s🇩🇪|s🇮|s#\uFE0F\u20E3|"
                              "s🏴\U000E0067\U000E0062"
                              "\U000E0073\U000E0063\U000E0074\U000E007F");
        QTest::newRow("joiners in a row, and a prepended sign after one, hold what follows")
            << std::string("👨\u200d\u200d👦 a\u200d\u0600.") << QStringLiteral("s👨\u200d\u200d👦|_ |wa\u200d\u0600.");
        QTest::newRow("a joiner before a space does not hold it")
            << std::string("a\u200d b") << QStringLiteral("wa\u200d|_ |wb");
        QTest::newRow("emoji beside words") << std::string("hi😀there") << QStringLiteral("whi|s😀|wthere");
        // The literal is split because a hex escape takes every hex digit after it, and b is one.
        QTest::newRow("control characters stand alone") << std::string("a\x01\x01"
                                                                       "b")
                                                        << QStringLiteral("wa|s\x01|s\x01|wb");
        QTest::newRow("an Arabic number sign holds what follows it")
            << std::string("\u0600 12") << QStringLiteral("w\u0600 12");
        QTest::newRow("Devanagari vowel signs stay in the word")
            << std::string("नमस्ते दुनिया") << QStringLiteral("wनमस्ते|_ |wदुनिया");
    }

    void texts_cut_into_tokens() {
        QFETCH(std::string, text);
        QFETCH(QString, tokens);
        QCOMPARE(cut(text), tokens);
    }

    // Each maximal ill-formed subpart is a symbol of its own, and the tokens still cover every byte.
    void ill_formed_bytes_stand_alone() {
        // Split before c, which would otherwise be read as part of the last hex escape.
        const std::string text = "ab\xc3 \xe2\x82\xff\xed\xa0\x80"
                                 "c";
        TokenTable table;
        const TokenizedText tokens = table.tokenize(text);
        // Nine tokens, ten offsets: e2 82 is a truncated sequence and stays together from 4 to 6,
        // while ed can't be followed by a0, so ed, a0 and 80 each stand alone.
        QCOMPARE(tokens.starts, (std::vector<std::size_t>{0, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
        QCOMPARE(table.kind(tokens.ids[1]), TokenKind::Symbol);
        QCOMPARE(table.kind(tokens.ids[3]), TokenKind::Symbol);
    }

    // Tokens of equal bytes share an id across the texts one table cuts, and tokens of other bytes do not.
    void equal_tokens_share_ids() {
        TokenTable table;
        std::string first;
        std::string second;
        for (int i = 0; i < 5000; ++i) {
            first += "word" + std::to_string(i) + ' ';
            second += "word" + std::to_string(4999 - i) + ' ';
        }
        const TokenizedText a = table.tokenize(first);
        const TokenizedText b = table.tokenize(second);
        QCOMPARE(a.size(), std::size_t(10000));
        for (std::size_t i = 0; i < a.size(); i += 2) {
            // Words sit at even indexes and the second text has them in reverse: word0 is token 0
            // in a and token 9998 in b, which is 10000 - 2 - 0.
            QCOMPARE(a.ids[i], b.ids[a.size() - 2 - i]);
            QVERIFY(a.ids[i] != a.ids[i + 1]);
            if (i > 0) {
                QVERIFY(a.ids[i] != a.ids[i - 2]);
            }
        }
        // Empty text yields no tokens even from a table that already holds thousands.
        QCOMPARE(table.tokenize("").size(), std::size_t(0));
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestWordTokens)
#include "test_word_tokens.moc"
