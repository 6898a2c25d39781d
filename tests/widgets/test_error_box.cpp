/*
 * Checks how an error message becomes what the user sees: a shortened text, the details broken
 * into lines of limited length, and the dialog that carries both. The two text functions are
 * compared as plain strings without a window; the dialog is shown for real, measured against the
 * screen and compared with what those functions return. The limit cases are built from the
 * ERROR_BOX_ constants, so they follow when a limit changes.
 */
#include "widgets/error_box.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace Qt::StringLiterals;
using stovrin::widgets::ERROR_BOX_DETAIL_LINE_CHARS;
using stovrin::widgets::ERROR_BOX_SHOWN_CHARS;
using stovrin::widgets::ERROR_BOX_SHOWN_LINES;

namespace {

const QString ELLIPSIS(QChar(0x2026));
const QString GRINNING = u"\U0001F600"_s; // two UTF-16 units
// Two UTF-16 units that the reader sees as one letter, though neither is a surrogate.
const QString E_ACUTE_COMBINING = u"e\u0301"_s;

// No break follows the last line: a count of 3 gives "line\nline\nline", with two breaks.
QString lines(int count, const QString& line = u"line"_s) {
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list << line;
    }
    return list.join(u'\n');
}

// Finds the button by its role, which does not depend on its label; OK has the accept role. Null
// means the box has no details button, as box() expects for a message that was not cut.
QAbstractButton* details_button(QMessageBox& box) {
    const auto* buttons = box.findChild<QDialogButtonBox*>();
    if (buttons == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::ActionRole) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class TestErrorBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shown_text_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");

        const QString limit(ERROR_BOX_SHOWN_CHARS, u'x');
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("an HTTP error") << u"HTTP 401: Incorrect API key provided."_s
                                       << u"HTTP 401: Incorrect API key provided."_s;
        QTest::newRow("at the character limit") << limit << limit;
        QTest::newRow("one past the character limit") << limit + u'y' << limit + ELLIPSIS;
        QTest::newRow("at the line limit") << lines(ERROR_BOX_SHOWN_LINES) << lines(ERROR_BOX_SHOWN_LINES);
        QTest::newRow("one line past the line limit")
            << lines(ERROR_BOX_SHOWN_LINES + 1) << lines(ERROR_BOX_SHOWN_LINES) + ELLIPSIS;
        // A string of n breaks holds n + 1 lines. Were the limit 3, the message would have 8
        // breaks, and the three empty lines kept would leave 2 breaks before the ellipsis.
        QTest::newRow("empty lines count too")
            << QString(ERROR_BOX_SHOWN_LINES + 5, u'\n') << QString(ERROR_BOX_SHOWN_LINES - 1, u'\n') + ELLIPSIS;
        // The cut never splits a character: not a surrogate pair, not a letter from its accent.
        QTest::newRow("cut would split a surrogate pair")
            << QString(ERROR_BOX_SHOWN_CHARS - 1, u'x') + GRINNING + u"tail"_s
            << QString(ERROR_BOX_SHOWN_CHARS - 1, u'x') + ELLIPSIS;
        // The letter takes the last place within the limit and its accent the first beyond it, so
        // both go and the text ends one unit short of the limit.
        QTest::newRow("cut would split an accent from its letter")
            << QString(ERROR_BOX_SHOWN_CHARS - 1, u'x') + E_ACUTE_COMBINING + u"tail"_s
            << QString(ERROR_BOX_SHOWN_CHARS - 1, u'x') + ELLIPSIS;
        QTest::newRow("8 MiB in one line") << QString(8 * 1024 * 1024, u'x') << limit + ELLIPSIS;
    }

    void shown_text() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(stovrin::widgets::error_box_text(message), shown);
    }

    void details_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("lines");

        const QString limit(ERROR_BOX_DETAIL_LINE_CHARS, u'a');
        QTest::newRow("short lines unchanged")
            << u"one\ntwo\n\nthree"_s << QStringList{u"one"_s, u"two"_s, QString(), u"three"_s};
        QTest::newRow("a line at the limit") << limit << QStringList{limit};
        QTest::newRow("a long line in pieces")
            << limit + limit + u"tail"_s + u'\n' + u"next"_s << QStringList{limit, limit, u"tail"_s, u"next"_s};
        // Details must lose nothing, so the pair is kept and its line runs one unit over: with a
        // limit of 10, nine letters and the pair make 11 units.
        QTest::newRow("a surrogate pair stays whole")
            << QString(ERROR_BOX_DETAIL_LINE_CHARS - 1, u'a') + GRINNING + u'b'
            << QStringList{QString(ERROR_BOX_DETAIL_LINE_CHARS - 1, u'a') + GRINNING, u"b"_s};
    }

    void details() {
        QFETCH(QString, message);
        QFETCH(QStringList, lines);
        // split() keeps empty parts, so a dropped blank line would fail the comparison.
        QCOMPARE(stovrin::widgets::error_box_details(message).split(u'\n'), lines);
    }

    void box_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cut");

        QTest::newRow("short, with line breaks") << u"Connection failed: refused\n\nIs Ollama running?"_s << false;
        // Cut by one character and ended by "…": as long as the message, and still cut.
        QTest::newRow("one past the character limit") << QString(ERROR_BOX_SHOWN_CHARS + 1, u'x') << true;
        QTest::newRow("1 MiB in one line") << QString(1024 * 1024, u'x') << true;
        QTest::newRow("1 MiB of short lines") << lines(100'000, u"An error line."_s) << true;
        // Exactly at the limit, so it is not cut, and it has no space to wrap at; this puts the
        // width check in box() to the test.
        QTest::newRow("one word longer than the screen is wide") << QString(ERROR_BOX_SHOWN_CHARS, u'w') << false;
    }

    // The box as the user gets it: the title, the critical icon, the text, and one OK button on the screen; the
    // whole of a long message behind the details button.
    void box() {
        QFETCH(QString, message);
        QFETCH(bool, cut);

        const auto box = stovrin::widgets::make_error_box(nullptr, u"Request Failed"_s, message);
        QCOMPARE(box->windowTitle(), u"Request Failed"_s);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), stovrin::widgets::error_box_text(message));
        QCOMPARE(box->text() == message, !cut);

        // show() returns at once, where exec() would block the test in the dialog's own event
        // loop.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(box->width() <= screen.width() && box->height() <= screen.height(),
                 qPrintable(u"%1 x %2"_s.arg(box->width()).arg(box->height())));
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok != nullptr && ok->isVisible());
        // isVisible() stays true for a button that lies outside the box, so its rectangle is
        // mapped into the box and checked too.
        QVERIFY(box->rect().contains(QRect(ok->mapTo(box.get(), QPoint(0, 0)), ok->size())));

        QAbstractButton* details = details_button(*box);
        QCOMPARE(details != nullptr, cut);
        if (cut) {
            // The details view is hidden until this click, so it must come before the visibility
            // check.
            details->click();
            const auto* view = box->findChild<QTextEdit*>();
            QVERIFY(view != nullptr && view->isVisible());
            QCOMPARE(view->toPlainText(), stovrin::widgets::error_box_details(message));
        }
        box->done(QMessageBox::Ok);
    }
};

QTEST_MAIN(TestErrorBox)
#include "test_error_box.moc"
