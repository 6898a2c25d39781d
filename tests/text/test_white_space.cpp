/*
 * Strips white space from both ends of the same text twice, once as a QString and once as UTF-8,
 * and holds both results against one expected value. The rows cover characters that must go and
 * close neighbours that must stay. A change to the white-space set has to reach both functions, or
 * one of the two comparisons fails.
 */
#include "base/strip.h"
#include "text/white_space.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Both forms of strip, the QString one used by the window and the UTF-8 one used by the record, must agree on
// the one white-space set, including characters whose UTF-8 form shares its first bytes with white space.
class TestWhiteSpace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void strip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ASCII white space") << u" \t\n\v\f\r abc \r\n"_s << u"abc"_s;
        // The literal is split before "abc" because a hex escape runs on through every hex digit,
        // and a, b and c are hex digits.
        QTest::newRow("information separators") << u"\x1c\x1d\x1e\x1f"
                                                   "abc\x1f"_s
                                                << u"abc"_s;
        QTest::newRow("next line and no-break space") << u"\u0085\u00a0abc\u00a0\u0085"_s << u"abc"_s;
        QTest::newRow("ogham mark and general spaces") << u"\u1680\u2000\u2005abc\u2009\u200a"_s << u"abc"_s;
        QTest::newRow("line and paragraph separators") << u"\u2028abc\u2029"_s << u"abc"_s;
        QTest::newRow("narrow, mathematical, ideographic") << u"\u202f\u205f\u3000abc\u3000"_s << u"abc"_s;
        QTest::newRow("white space inside is kept") << u" a \u3000 b\u2028c "_s << u"a \u3000 b\u2028c"_s;
        QTest::newRow("only white space") << u" \u3000\u2028\u0085 "_s << QString();
        QTest::newRow("zero-width and joining marks are not white space")
            << u"\u200b\u2060\ufeff\u180eabc\u200b"_s << u"\u200b\u2060\ufeff\u180eabc\u200b"_s;
        // U+00A1 at the front differs from the no-break space U+00A0 in its last byte alone (C2 A1
        // against C2 A0), and U+3001 at the back likewise from U+3000, so a test of the first
        // bytes would strip too much.
        QTest::newRow("neighbours with the same leading UTF-8 bytes")
            << u"\u00a1\u0084\u2027\u2030abc\u200b\u3001"_s << u"\u00a1\u0084\u2027\u2030abc\u200b\u3001"_s;
        QTest::newRow("delete is not white space") << u"\x7f"
                                                      "abc\x7f"_s
                                                   << u"\x7f"
                                                      "abc\x7f"_s;
        QTest::newRow("characters beyond the BMP at the ends")
            << u" \U0001F600 abc \U0001F600\u3000"_s << u"\U0001F600 abc \U0001F600"_s;
    }

    void strip() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(stovrin::base::strip(text), expected);
        // Kept in a variable since the view handed to strip points into it.
        const QByteArray utf8 = text.toUtf8();
        const std::string stripped(stovrin::text::strip(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
        QCOMPARE(QString::fromStdString(stripped), expected);
    }
};

QTEST_GUILESS_MAIN(TestWhiteSpace)
#include "test_white_space.moc"
