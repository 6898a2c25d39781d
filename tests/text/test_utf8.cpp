/*
 * Feeds well-formed and ill-formed byte strings to the strict UTF-8 functions and compares the
 * offset of the first fault and the repaired text with each row. It also checks that prefix counts
 * code points, not bytes or UTF-16 units. Each table slot runs before the test it is named after
 * and fills its rows.
 */
#include "text/utf8.h"

#include <QTest>

#include <optional>

// Strict decoding shared by reading replies, error bodies and writing JSON text.
class TestUtf8 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoding_data();
    void decoding();
    void prefix_counts_code_points_data();
    void prefix_counts_code_points();
};

void TestUtf8::decoding_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("first_invalid"); // -1: well-formed
    QTest::addColumn<QByteArray>("replaced");

    const QByteArray r("\xef\xbf\xbd");
    QTest::newRow("empty") << QByteArray() << -1 << QByteArray();
    QTest::newRow("one to four bytes") << QByteArray("a\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80") << -1
                                       << QByteArray("a\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80");
    // U+0080, U+D7FF, U+E000 and U+10FFFF: the lowest two-byte character, both sides of the
    // surrogate gap and the highest code point.
    QTest::newRow("edges of the ranges") << QByteArray("\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf") << -1
                                         << QByteArray("\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf");
    QTest::newRow("stray continuation") << QByteArray("ab\x80") << 2 << QByteArray("ab") + r;
    QTest::newRow("invalid leads") << QByteArray("\xc0\xc1\xf5\xff") << 0 << r + r + r + r;
    // E0 must be followed by A0 to BF, so it is a fault by itself, and each of the two
    // continuation bytes left over is another: three replacements, not one.
    QTest::newRow("overlong three-byte") << QByteArray("\xe0\x80\xaf") << 0 << r + r + r;
    QTest::newRow("overlong four-byte") << QByteArray("\xf0\x8f\xbf\xbf") << 0 << r + r + r + r;
    QTest::newRow("surrogate") << QByteArray("x\xed\xa0\x80") << 1 << QByteArray("x") + r + r + r;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << 0 << r + r + r + r;
    // Here the three bytes are a proper start of a four-byte character, so together they become
    // one replacement.
    QTest::newRow("truncated at the end") << QByteArray("ok\xf0\x9f\x98") << 2 << QByteArray("ok") + r;
    QTest::newRow("truncated before ASCII") << QByteArray("\xe2\x82z") << 0 << r + QByteArray("z");
    QTest::newRow("replacement character itself") << r << -1 << r;
}

void TestUtf8::decoding() {
    QFETCH(QByteArray, input);
    QFETCH(int, first_invalid);
    QFETCH(QByteArray, replaced);
    const std::string_view text(input.constData(), static_cast<std::size_t>(input.size()));
    const auto found = stovrin::text::utf8::first_invalid(text);
    // Tests whether an offset is present, not its value, so a fault at offset 0 stays apart from
    // -1.
    QCOMPARE(found ? static_cast<int>(*found) : -1, first_invalid);
    QCOMPARE(QByteArray::fromStdString(stovrin::text::utf8::decode_replacing(text)), replaced);
}

void TestUtf8::prefix_counts_code_points_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("shorter than the count") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
    QTest::newRow("ASCII") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
    QTest::newRow("two-byte") << QStringLiteral("\u00e9\u00e9\u00e9") << 2 << QStringLiteral("\u00e9\u00e9");
    // Each emoji is four bytes in UTF-8 and two units in UTF-16, so the prefix of 2 is eight bytes
    // long.
    QTest::newRow("above U+FFFF counts once")
        << QStringLiteral("\U0001F600\U0001F600x") << 2 << QStringLiteral("\U0001F600\U0001F600");
    QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
}

void TestUtf8::prefix_counts_code_points() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, expected);
    const std::string utf8 = text.toStdString();
    QCOMPARE(QString::fromStdString(std::string(stovrin::text::utf8::prefix(utf8, static_cast<std::size_t>(count)))),
             expected);
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "test_utf8.moc"
