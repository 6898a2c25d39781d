/*
 * Checks that read() takes from a JSON text just the parts a Shape names, and that in doing so it
 * stays as strict as json::parse(). The rows of kept() carry a text, the number of a shape and the
 * compact dump expected, and shape() turns the number back into one of the constants below. The
 * other two tests have no expected values of their own: they run json::parse() on the same text
 * and hold read() to its value, number types, exception id and message. In kept() and failures()
 * the read is repeated with a third argument of false, the form that reports failure by a
 * discarded value instead of an exception.
 */
#include "providers/json_shape.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;
using stovrin::providers::json_shape::read;
using stovrin::providers::json_shape::Shape;
using stovrin::providers::json_shape::VALUE;
using stovrin::providers::json_shape::WHOLE;

class TestJsonShape : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a test with its rows by name alone: kept() runs once for each row that
    // kept_data() adds. Renaming one of the two without the other leaves the test without rows,
    // and its QFETCH then finds no data.
    void kept_data();
    void kept();
    void as_the_whole_parse_data();
    void as_the_whole_parse();
    void failures_data();
    void failures();
};

namespace {

// Serves as the add of FIRST: it gets the array built so far and the next element, and an element
// it does not move into the array is lost. For [{"x": 1}, 2, 3] the first element arrives as {}
// and is stored; 2 and 3 then find the array filled.
void keep_first(json& array, json&& element) {
    if (array.empty()) {
        array.push_back(std::move(element));
    }
}

// Used below "b" in MEMBERS, so "c" counts only there: {"c": "s", "d": [3]} is kept as {"c":"s"},
// while a "c" at the root is dropped.
const Shape INNER{.members = {{"c", &VALUE}}};
// Under VALUE a scalar is kept as it is and a container only as an empty one of its type, so "a":
// {"z": 1} becomes "a":{}.
const Shape MEMBERS{.members = {{"a", &VALUE}, {"b", &INNER}}};
// Applies MEMBERS to the elements of an array. An element that is no object still keeps its place:
// 3 stays 3 and [4] becomes [].
const Shape ELEMENTS{.elements = &MEMBERS};
const Shape FIRST{.elements = &VALUE, .add = keep_first};
const Shape MESSAGE_WHOLE{.members = {{"message", &WHOLE}}};

// The rows hold one of these in an int column. A new entry needs a case in shape() as well, or it
// falls to the default there and is read as VALUE.
enum Which { VALUE_SHAPE, MEMBERS_SHAPE, ELEMENTS_SHAPE, FIRST_SHAPE, WHOLE_SHAPE, MESSAGE_SHAPE };

const Shape& shape(int which) {
    switch (which) {
    case MEMBERS_SHAPE:
        return MEMBERS;
    case ELEMENTS_SHAPE:
        return ELEMENTS;
    case FIRST_SHAPE:
        return FIRST;
    case WHOLE_SHAPE:
        return WHOLE;
    case MESSAGE_SHAPE:
        return MESSAGE_WHOLE;
    default:
        return VALUE;
    }
}

// Puts nothing between the opening and closing pieces: nested("[", "]", 3) is [[[]]]. With an
// opening piece that ends in a colon the innermost object lacks its value, which the caller has to
// insert.
QByteArray nested(const QByteArray& open, const QByteArray& close, int levels) {
    return open.repeated(levels) + close.repeated(levels);
}

} // namespace

void TestJsonShape::kept_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("shape");
    QTest::addColumn<QByteArray>("kept"); // as dump() writes it

    // Names count only at their own level: the "a" inside "x" goes with "x", although MEMBERS
    // names an "a" at the root.
    QTest::newRow("named members, the others dropped")
        << QByteArray(R"({"x": {"deep": [1, {"a": 2}]}, "a": 1, "b": {"c": "s", "d": [3]}, "c": 4})")
        << int(MEMBERS_SHAPE) << QByteArray(R"({"a":1,"b":{"c":"s"}})");
    QTest::newRow("a container without named parts kept empty, of its type")
        << QByteArray(R"({"a": {"z": 1}, "b": [1, 2]})") << int(MEMBERS_SHAPE) << QByteArray(R"({"a":{},"b":[]})");
    // 18446744073709551615 is the largest unsigned 64-bit integer. Held as a double it would come
    // out of dump() in exponent form, so the row also shows that the integer type survives.
    QTest::newRow("every kind of scalar")
        << QByteArray(R"([{"a": null}, {"a": true}, {"a": -12}, {"a": 18446744073709551615}, {"a": 1.5}, {"a": "t"}])")
        << int(ELEMENTS_SHAPE)
        << QByteArray(R"([{"a":null},{"a":true},{"a":-12},{"a":18446744073709551615},{"a":1.5},{"a":"t"}])");
    // The last value wins whatever its type: "b" is first read as an object with INNER and then
    // replaced by the plain 3.
    QTest::newRow("a repeated name keeps its last value")
        << QByteArray(R"({"a": 1, "b": {"c": 2}, "a": "last", "b": 3})") << int(MEMBERS_SHAPE)
        << QByteArray(R"({"a":"last","b":3})");
    QTest::newRow("elements read with their shape")
        << QByteArray(R"([{"a": 1, "q": 2}, 3, [4], {"b": {"c": [5], "e": 6}}])") << int(ELEMENTS_SHAPE)
        << QByteArray(R"([{"a":1},3,[],{"b":{"c":[]}}])");
    QTest::newRow("elements folded by the shape's add")
        << QByteArray(R"([{"x": 1}, 2, 3])") << int(FIRST_SHAPE) << QByteArray(R"([{}])");
    // json keeps members sorted by name, so "a" comes before "b" in the dump although the text has
    // them the other way round.
    QTest::newRow("everything under a whole value")
        << QByteArray(R"({"message": {"b": [1, {"y": [2, "z"]}], "a": null}, "other": [1]})") << int(MESSAGE_SHAPE)
        << QByteArray(R"({"message":{"a":null,"b":[1,{"y":[2,"z"]}]}})");
    QTest::newRow("a root of another type than the shape's")
        << QByteArray(R"(["a", {"a": 1}])") << int(MEMBERS_SHAPE) << QByteArray("[]");
    QTest::newRow("a string root") << QByteArray(R"("just text")") << int(MEMBERS_SHAPE)
                                   << QByteArray(R"("just text")");
    QTest::newRow("an object root of a value") << QByteArray(R"({"a": 1})") << int(VALUE_SHAPE) << QByteArray("{}");

    // Nesting past the shape costs nothing: the parser passes it over, whatever its depth.
    QTest::newRow("arrays nested a million deep beside a member")
        << QByteArray(R"({"x": )") + nested("[", "]", 1000000) + R"(, "a": "kept"})" << int(MEMBERS_SHAPE)
        << QByteArray(R"({"a":"kept"})");
    // Each opening piece {"a": is five bytes long, so the 200000 of them end at offset 5 * 200000,
    // where the 1 goes in as the innermost value. Without it the text would not be JSON.
    QTest::newRow("objects nested deep in a member that is kept empty")
        << QByteArray(R"({"a": )") + nested(R"({"a":)", "}", 200000).insert(5 * 200000, "1") + "}" << int(MEMBERS_SHAPE)
        << QByteArray(R"({"a":{}})");

    // Control characters but tab, line feed and carriage return become U+FFFD in what is kept; names are matched as
    // they are written.
    QTest::newRow("control characters in a kept string")
        << QByteArray(R"({"a": "x\u0000y\u001fz\t\n\r\u007f"})") << int(MEMBERS_SHAPE)
        << QByteArray("{\"a\":\"x\xef\xbf\xbdy\xef\xbf\xbdz\\t\\n\\r\x7f\"}");
    QTest::newRow("control characters in a whole value")
        << QByteArray(R"({"message": ["\u0001", {"\u0002": "\u0003"}]})") << int(MESSAGE_SHAPE)
        << QByteArray("{\"message\":[\"\xef\xbf\xbd\",{\"\\u0002\":\"\xef\xbf\xbd\"}]}");
    // The name is two characters long. A comparison that stopped at the U+0000 would take it for
    // "a" and keep the 1.
    QTest::newRow("a name with a control character is not the member")
        << QByteArray(R"({"a\u0000": 1})") << int(MEMBERS_SHAPE) << QByteArray("{}");
}

void TestJsonShape::kept() {
    QFETCH(QByteArray, text);
    QFETCH(int, shape);
    QFETCH(QByteArray, kept);
    // The fetched int hides the function of the same name, hence the :: before the call.
    QCOMPARE(QByteArray::fromStdString(read(text.toStdString(), ::shape(shape)).dump()), kept);
    QCOMPARE(QByteArray::fromStdString(read(text.toStdString(), ::shape(shape), false).dump()), kept);
}

void TestJsonShape::as_the_whole_parse_data() {
    QTest::addColumn<QByteArray>("text");

    // The list walks the edges between number types: 9223372036854775807 and 18446744073709551615
    // are the largest signed and unsigned 64-bit integers, and the values one past the 64-bit
    // ranges have to become doubles. Each number is put in an array, as its first element, where
    // the test looks at its type.
    for (const char* number : {"0",
                               "-0",
                               "7",
                               "-12",
                               "1.5",
                               "-0.0",
                               "1e5",
                               "1E+5",
                               "-1.5e-3",
                               "0.1",
                               "9223372036854775807",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "18446744073709551615",
                               "18446744073709551616",
                               "123456789012345678901234567890",
                               "4.9e-324",
                               "2.2250738585072011e-308",
                               "1e-400",
                               "1.7976931348623157e308"}) {
        QTest::newRow(number) << QByteArray("[") + number + "]";
    }
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\n\r\t", "\u00e9\u00E9\ud83d\ude00\uFFFF"])");
    QTest::newRow("UTF-8 of every length") << QByteArray("[\"a\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\"]");
    QTest::newRow("white space everywhere") << QByteArray(" \t\r\n{ \"a\" : [ 1 , { } , [ ] ] , \"b\" : null }\n");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"a\": true}");
    QTest::newRow("literals") << QByteArray("[true, false, null]");
    QTest::newRow("a scalar alone") << QByteArray("\"text\"");
}

// Kept whole, a JSON text without control characters reads as the whole-text parse reads it, number types and all.
void TestJsonShape::as_the_whole_parse() {
    QFETCH(QByteArray, text);
    const std::string input = text.toStdString();
    const json whole = json::parse(input);
    const json shaped = read(input, WHOLE);
    QCOMPARE(QByteArray::fromStdString(shaped.dump()), QByteArray::fromStdString(whole.dump()));
    QVERIFY(shaped == whole);
    // front() must not be called on an empty array, so a row whose root is an array needs at least
    // one element.
    const json& first = whole.is_array() ? whole.front() : whole;
    // A 7 stored as signed and a 7 stored as unsigned dump alike and compare equal, so only type()
    // tells them apart.
    QCOMPARE(int((shaped.is_array() ? shaped.front() : shaped).type()), int(first.type()));
}

void TestJsonShape::failures_data() {
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n\t");
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
    QTest::newRow("unclosed object") << QByteArray(R"({"a": 1)");
    // The full text has 100000 opening and 100000 closing brackets. Cutting it to 150000 bytes
    // leaves 50000 arrays open.
    QTest::newRow("unclosed deep arrays") << nested("[", "]", 100000).left(150000);
    QTest::newRow("trailing comma") << QByteArray("[1, 2,]");
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})");
    QTest::newRow("two values") << QByteArray(R"({"a": 1} {"b": 2})");
    QTest::newRow("unterminated string") << QByteArray(R"({"a": "abc)");
    QTest::newRow("raw control character in a string") << QByteArray("\"a\x01\"");
    QTest::newRow("lone surrogate") << QByteArray(R"("\ud800")");
    QTest::newRow("ill-formed UTF-8") << QByteArray("[\"caf\xe9\"]");
    QTest::newRow("bad literal") << QByteArray("[tru]");
    // Too large for a double, this raises out_of_range and not parse_error, which is why
    // failures() has two catch clauses. Under VALUE the member is not kept, yet its number still
    // has to fail the read.
    QTest::newRow("number too large") << QByteArray(R"({"a": 1e999})");
    QTest::newRow("leading zero") << QByteArray("[01]");
}

// A text that is not JSON fails with the exception, and the message, of the whole-text parse; read without throwing
// it gives a discarded value.
void TestJsonShape::failures() {
    QFETCH(QByteArray, text);
    const std::string input = text.toStdString();
    std::string expected;
    int expected_id = 0;
    try {
        const json parsed = json::parse(input);
        // Guards the rows themselves: a text that json::parse() accepts has no expected exception
        // and does not belong in this list.
        QFAIL(("the whole-text parse took it: " + parsed.dump()).c_str());
    } catch (const json::exception& e) {
        expected = e.what();
        expected_id = e.id;
    }
    // The three shapes keep nothing below the root, some of it, and all of it. The failure has to
    // be the same for each, so a fault in a skipped part counts as much as one in a kept part.
    for (const Shape* shape : {&VALUE, &MEMBERS, &WHOLE}) {
        try {
            static_cast<void>(read(input, *shape));
            QFAIL("no failure");
        } catch (const json::parse_error& e) {
            QCOMPARE(e.id, expected_id);
            QCOMPARE(std::string(e.what()), expected);
        } catch (const json::out_of_range& e) {
            QCOMPARE(e.id, expected_id);
            QCOMPARE(std::string(e.what()), expected);
        }
        QVERIFY(read(input, *shape, false).is_discarded());
    }
}

QTEST_APPLESS_MAIN(TestJsonShape)
#include "test_json_shape.moc"
