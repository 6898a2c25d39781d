/*
 * Checks how json_text writes an ordered_json as text and how it measures the nesting of a text.
 * writes_text_form() compares write() with exact bytes in its escaped form, which is also the
 * default, and in its UTF-8 form, then parses both results to see that they stand for the same
 * value. nesting_depth() gives nested_deeper_than() a raw text and a limit; some of its texts are
 * not JSON, so the answer cannot depend on a parse.
 */
#include "providers/json_text.h"

#include <QTest>

using nlohmann::ordered_json;

// A QTest column needs a type known to Qt's meta-type system, so this has to stand before
// addColumn<ordered_json>() and QFETCH use the type.
Q_DECLARE_METATYPE(ordered_json)

class TestJsonText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writes_text_form_data();
    void writes_text_form();
    void nesting_depth_data();
    void nesting_depth();
};

void TestJsonText::writes_text_form_data() {
    QTest::addColumn<ordered_json>("value");
    QTest::addColumn<QByteArray>("expected");
    // The settings file's form: characters outside ASCII as UTF-8 but for the controls and line separators. Null
    // where it is the same as the escaped form.
    QTest::addColumn<QByteArray>("utf8");

    // Default-constructed and so null, not merely empty: the test replaces it with the escaped
    // form because isNull() holds. An empty but non-null array would be taken as the expected
    // bytes.
    const QByteArray same;
    QTest::newRow("two-character escapes")
        << ordered_json("\" \\ \b \f \n \r \t") << QByteArray(R"("\" \\ \b \f \n \r \t")") << same;
    // The length is given because the last of the three characters is U+0000; built from the
    // pointer alone, the string would end before it.
    QTest::newRow("other controls") << ordered_json(std::string("\x01\x1f\0", 3))
                                    << QByteArray(R"("\u0001\u001f\u0000")") << same;
    // U+007F is escaped in both forms, although JSON would allow it as it is.
    QTest::newRow("U+007F and printable ASCII edges") << ordered_json(" ~\x7f") << QByteArray(R"(" ~\u007f")") << same;
    QTest::newRow("solidus not escaped") << ordered_json("a/b</c>") << QByteArray(R"("a/b</c>")") << same;
    QTest::newRow("two- and three-byte characters")
        << ordered_json("caf\u00e9 \u2014 \u00a0\u3000\uffff") << QByteArray(R"("caf\u00e9 \u2014 \u00a0\u3000\uffff")")
        << QByteArray("\"caf\u00e9 \u2014 \u00a0\u3000\uffff\"");
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give d83d, and its
    // lower ten, 0x200, added to 0xDC00 give de00.
    QTest::newRow("above U+FFFF as surrogate pair")
        << ordered_json("\U0001F600\U00010000\U0010FFFF") << QByteArray(R"("\ud83d\ude00\ud800\udc00\udbff\udfff")")
        << QByteArray("\"\U0001F600\U00010000\U0010FFFF\"");
    // The neighbours mark the edges of the escaped ranges: U+00A0, U+2027 and U+202A are written
    // as UTF-8, while U+0080 to U+009F, U+2028 and U+2029 are not.
    QTest::newRow("C1 controls and line separators stay escaped")
        << ordered_json("\u0080\u0085\u009f\u00a0\u2027\u2028\u2029\u202a")
        << QByteArray(R"("\u0080\u0085\u009f\u00a0\u2027\u2028\u2029\u202a")")
        << QByteArray("\"\\u0080\\u0085\\u009f\u00a0\u2027\\u2028\\u2029\u202a\"");
    // A truncated but well-begun sequence such as e2 82 counts once, while in c0 af, ed a0 80 and
    // f5 80 80 80 each byte is replaced by itself. The literal is in pieces because the letters b
    // to e are hex digits and would otherwise be read into the escape before them.
    QTest::newRow("ill-formed UTF-8 as U+FFFD")
        << ordered_json(std::string("a\xff"
                                    "b\xc0\xaf"
                                    "c\xed\xa0\x80"
                                    "d\xf5\x80\x80\x80"
                                    "e\xe2\x82"))
        << QByteArray(R"("a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd\ufffd\ufffde\ufffd")")
        << QByteArray("\"a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd\ufffd\ufffde\ufffd\"");

    QTest::newRow("separators") << ordered_json{{"a", 1}, {"b", ordered_json::array({1, "x", nullptr})}}
                                << QByteArray(R"({"a": 1, "b": [1, "x", null]})") << same;
    QTest::newRow("member order kept") << ordered_json{{"z", 1}, {"a", 2}, {"m", 3}}
                                       << QByteArray(R"({"z": 1, "a": 2, "m": 3})") << same;
    QTest::newRow("names escaped too") << ordered_json{{"n\u00e9\n", true}} << QByteArray(R"({"n\u00e9\n": true})")
                                       << QByteArray("{\"n\u00e9\\n\": true}");
    QTest::newRow("nested and empty") << ordered_json{{"o", ordered_json::object()},
                                                      {"a", ordered_json::array()},
                                                      {"x", {{"y", {{"z", false}}}}}}
                                      << QByteArray(R"({"o": {}, "a": [], "x": {"y": {"z": false}}})") << same;
    // -9007199254740993 is one beyond 2^53 in size, which a double cannot hold, so an integer that
    // passed through a double on its way out would show here.
    QTest::newRow("whole numbers") << ordered_json::array({0, -5, 4096, std::int64_t{-9007199254740993},
                                                           std::uint64_t{18446744073709551615u}})
                                   << QByteArray("[0, -5, 4096, -9007199254740993, 18446744073709551615]") << same;
    QTest::newRow("literals") << ordered_json::array({true, false, nullptr}) << QByteArray("[true, false, null]")
                              << same;
    QTest::newRow("fraction") << ordered_json(0.5) << QByteArray("0.5") << same;
}

void TestJsonText::writes_text_form() {
    QFETCH(ordered_json, value);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, utf8);
    using stovrin::providers::json_text::NonAscii;
    QCOMPARE(QByteArray::fromStdString(stovrin::providers::json_text::write(value)), expected);
    QCOMPARE(QByteArray::fromStdString(stovrin::providers::json_text::write(value, NonAscii::Escaped)), expected);
    const std::string written = stovrin::providers::json_text::write(value, NonAscii::Utf8);
    // QCOMPARE looks at the bytes, so the order of members and the single space after each comma
    // and colon are part of what is fixed.
    QCOMPARE(QByteArray::fromStdString(written), utf8.isNull() ? expected : utf8);
    // Both forms read back as the same value.
    QVERIFY(ordered_json::parse(written) == ordered_json::parse(expected.toStdString()));
}

void TestJsonText::nesting_depth_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("deeper");

    QTest::newRow("scalar") << QByteArray("42") << 0 << false;
    // The outer array, the object and the inner array make three levels. A limit of 3 is still
    // kept and a limit of 2 is passed, so the limit itself counts as allowed.
    QTest::newRow("at the limit") << QByteArray(R"([{"a": []}])") << 3 << false;
    QTest::newRow("one past the limit") << QByteArray(R"([{"a": []}])") << 2 << true;
    // Seven containers are opened in all, but no more than three are open at once.
    QTest::newRow("siblings do not add up") << QByteArray(R"([[], {}, [[]], {"a": {}}])") << 3 << false;
    QTest::newRow("brackets in a string") << QByteArray(R"(["[[{{", {"]]": "{{"}])") << 2 << false;
    // If the escaped quote ended the string, the three brackets after it would count and bring the
    // depth to 4.
    QTest::newRow("escaped quote keeps the string open") << QByteArray(R"(["\"[[["])") << 1 << false;
    // The string is a single backslash and ends at the next quote, so [[]] counts and the depth is
    // 3. Taking that quote for an escaped one would hide the brackets.
    QTest::newRow("escaped backslash, then the string ends") << QByteArray(R"(["\\", [[]]])") << 2 << true;
    // Once the four closing brackets are ignored, the two opening ones reach depth 2. A count that
    // had sunk to -4 would end at -2 and miss them.
    QTest::newRow("stray closing brackets do not count below zero") << QByteArray("]]]][[") << 1 << true;

    const int max = static_cast<int>(stovrin::providers::json_text::MAX_DEPTH);
    QTest::newRow("the program's limit") << QByteArray("[").repeated(max) + QByteArray("]").repeated(max) << max
                                         << false;
    QTest::newRow("past the program's limit")
        << QByteArray("[").repeated(max + 1) + QByteArray("]").repeated(max + 1) << max << true;
}

void TestJsonText::nesting_depth() {
    QFETCH(QByteArray, text);
    QFETCH(int, limit);
    QFETCH(bool, deeper);
    QCOMPARE(stovrin::providers::json_text::nested_deeper_than(text.toStdString(), static_cast<std::size_t>(limit)),
             deeper);
}

QTEST_APPLESS_MAIN(TestJsonText)
#include "test_json_text.moc"
