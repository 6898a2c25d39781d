/*
 * Checks that error_kind_name maps a caught exception to the expected kind string. The data
 * function fills a table of callables and expected names, and the test slot runs once per row,
 * throwing and catching inside the test. Rows share no state, since each callable builds its
 * failure or holds its own copy of the parsed reply.
 */
#include "providers/errors.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <new>

using namespace stovrin::providers;
using nlohmann::json;

// Lets Qt Test hold the callable as a column value and QFETCH it back by type.
Q_DECLARE_METATYPE(std::function<void()>)

class TestErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kind_names_data();
    void kind_names();
};

// Each row raises the failure the way the reply handling meets it, so the table follows the JSON library's
// real exception types rather than ones made up for the test.
void TestErrors::kind_names_data() {
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("kind");

    // The lambdas capture this by value because they run after this function has returned, when a
    // reference would dangle.
    const json reply = json::parse(R"({"content": [], "message": null, "text": "x"})");
    QTest::newRow("user-facing text") << std::function<void()>([] { throw std::runtime_error("HTTP 401: x"); })
                                      << QStringLiteral("RuntimeError");
    QTest::newRow("time-out") << std::function<void()>([] { throw TimeoutError("Operation timed out"); })
                              << QStringLiteral("TimeoutError");
    QTest::newRow("broken transfer") << std::function<void()>([] { throw TransferError("transfer closed"); })
                                     << QStringLiteral("TransferError");
    QTest::newRow("invalid UTF-8") << std::function<void()>([] { throw UnicodeDecodeError("byte 3"); })
                                   << QStringLiteral("UnicodeDecodeError");
    QTest::newRow("invalid JSON") << std::function<void()>([] { [[maybe_unused]] const json j = json::parse("{"); })
                                  << QStringLiteral("JSONDecodeError");
    // A missing key and a bad index both raise json::out_of_range, so this row and the next need
    // different names from one C++ type.
    QTest::newRow("missing member") << std::function<void()>([reply] { static_cast<void>(reply.at("choices")); })
                                    << QStringLiteral("KeyError");
    QTest::newRow("empty array") << std::function<void()>([reply] { static_cast<void>(reply.at("content").at(0)); })
                                 << QStringLiteral("IndexError");
    QTest::newRow("member of a string") << std::function<void()>([reply] {
        static_cast<void>(reply.at("text").at("content"));
    }) << QStringLiteral("TypeError");
    // The key exists, so at() succeeds and the conversion of null to a string raises the
    // type_error.
    QTest::newRow("null where text belongs")
        << std::function<void()>([reply] { static_cast<void>(reply.at("message").get<std::string>()); })
        << QStringLiteral("TypeError");
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); })
                                   << QStringLiteral("MemoryError");
    QTest::newRow("anything else") << std::function<void()>([] { throw std::logic_error("x"); })
                                   << QStringLiteral("Error");
}

void TestErrors::kind_names() {
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, kind);
    try {
        raise();
        // Reached only if the callable returns normally; without it such a row would pass
        // unchecked.
        QFAIL("nothing was thrown");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromStdString(error_kind_name(e)), kind);
    }
}

QTEST_APPLESS_MAIN(TestErrors)
#include "test_errors.moc"
