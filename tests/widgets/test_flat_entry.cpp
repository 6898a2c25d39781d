/*
 * Tests FlatEntry, a line edit that shows its placeholder as real, dimmed text and can mask its
 * value. The main test replays small scripts of focus changes, typing and set_value() calls, then
 * compares the text, value, placeholder flag, colour and masking. The remaining tests read pixels
 * for the focus line and caret, and cursor positions for the width. Window starts with the focus
 * on a second entry, so the entry under test begins unfocused and steps can move the focus in and
 * out.
 */
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using stovrin::widgets::FlatEntry;
using stovrin::widgets::Theme;

namespace {

const QChar BULLET(0x2022);
// Must not contain a comma: states_data() puts this text into the step scripts before splitting
// them at commas.
const QString KEY_PLACEHOLDER = u"sk-... or your key here"_s;

// An active window with the entry under test and a second entry to take the focus away from it.
struct Window {
    QWidget widget;
    FlatEntry* entry;
    QLineEdit* elsewhere;

    // Without a show_char the entry is a plain one. The default width_chars of 0 is passed on by
    // the tests that do not care about width.
    Window(const QString& placeholder, std::optional<QChar> show_char, int width_chars = 0) {
        auto* layout = new QVBoxLayout(&widget);
        entry = new FlatEntry(&widget, placeholder, show_char, width_chars);
        elsewhere = new QLineEdit(&widget);
        layout->addWidget(entry);
        layout->addWidget(elsewhere);
        // Set before the window is shown, so that activation does not hand the focus to the first
        // entry and clear its placeholder.
        elsewhere->setFocus();
        widget.show();
    }

    bool activate() {
        QApplication::setActiveWindow(&widget);
        return QTest::qWaitForWindowActive(&widget);
    }

    bool focus_in() {
        entry->setFocus();
        // The focus can arrive only after events have run, so the wait is needed before its
        // effects are checked; false means that it timed out.
        return QTest::qWaitFor([this] { return entry->hasFocus(); });
    }

    bool focus_out() {
        elsewhere->setFocus();
        return QTest::qWaitFor([this] { return !entry->hasFocus(); });
    }
};

QColor text_color(const FlatEntry& entry) {
    // The Active group is named so that the answer does not change with the window's activation
    // state.
    return entry.palette().color(QPalette::Active, QPalette::Text);
}

} // namespace

class TestFlatEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row runs steps on a fresh entry: "in" and "out" move the keyboard focus, "type:x" types x, "set:x"
    // calls set_value(x). Then the entry's state is compared: what it holds, what get_value returns, whether
    // the placeholder shows (dimmed) and whether the content is masked.
    void states_data() {
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("masked_entry");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("showing_placeholder");

        struct Row {
            const char* name;
            const char* steps;
            // A null pointer and "" differ here: null means that the placeholder stands in the
            // entry, "" that the entry is really empty.
            const char* content; // nullptr: the placeholder
            const char* value;
        };
        // Steps are separated by commas. In "in,set:,type:ab", focus clears the placeholder, the
        // empty set_value() brings it back although the entry has focus, and typing must then give
        // "ab", not the placeholder with "ab" added.
        const Row rows[] = {
            {"fresh", "", nullptr, ""},
            {"focus clears the placeholder", "in", "", ""},
            {"leaving empty brings the placeholder back", "in,out", nullptr, ""},
            {"leaving with text keeps it", "in,type:abc,out", "abc", "abc"},
            {"leaving with spaces alone keeps them", "in,type:  ,out", "  ", "  "},
            {"focus on a value changes nothing", "set:xyz,in", "xyz", "xyz"},
            {"a value may equal the placeholder text", "set:@placeholder", "@placeholder", "@placeholder"},
            {"typing the placeholder text gives a value", "in,type:@placeholder,out", "@placeholder", "@placeholder"},
            {"set_value replaces a shown placeholder", "set:abc", "abc", "abc"},
            {"set_value replaces a value", "set:abc,set:xyz", "xyz", "xyz"},
            {"empty set_value brings the placeholder back", "set:abc,set:", nullptr, ""},
            {"empty set_value while focused shows the placeholder", "in,type:abc,set:", nullptr, ""},
            {"the placeholder stays when focus leaves after that", "in,set:,out", nullptr, ""},
            {"and the next focus clears it", "in,set:,out,in", "", ""},
            {"typing into a focused placeholder starts from empty", "in,set:,type:ab", "ab", "ab"},
            {"leaving after deleting everything", "set:ab,in,type:\b\b,out", nullptr, ""},
        };
        // The same rows run for a plain and a masked entry, since masking must not alter what is
        // held or returned.
        for (const bool masked : {false, true}) {
            const QString placeholder = masked ? KEY_PLACEHOLDER : u"model id"_s;
            for (const Row& row : rows) {
                const auto expand = [&](const char* text) {
                    return QString::fromLatin1(text).replace(u"@placeholder"_s, placeholder);
                };
                // The expansion comes before the split, so "@placeholder" in a step becomes the
                // text that is typed or set. SkipEmptyParts gives the "fresh" row no steps at all;
                // "set:" is not empty and survives.
                QTest::addRow("%s: %s", masked ? "masked" : "plain", row.name)
                    << placeholder << masked << expand(row.steps).split(u',', Qt::SkipEmptyParts)
                    << (row.content == nullptr ? placeholder : expand(row.content)) << expand(row.value)
                    << (row.content == nullptr);
            }
        }
        // Without a placeholder nothing stands in the entry, and a masked entry masks from the start.
        for (const bool masked : {false, true}) {
            const char* kind = masked ? "masked" : "plain";
            QTest::addRow("%s without placeholder: fresh", kind)
                << QString() << masked << QStringList() << QString() << QString() << false;
            QTest::addRow("%s without placeholder: typed", kind)
                << QString() << masked << QStringList{u"in"_s, u"type:abc"_s, u"out"_s} << u"abc"_s << u"abc"_s
                << false;
            QTest::addRow("%s without placeholder: emptied", kind)
                << QString() << masked << QStringList{u"set:abc"_s, u"set:"_s} << QString() << QString() << false;
        }
    }

    void states() {
        QFETCH(QString, placeholder);
        QFETCH(bool, masked_entry);
        QFETCH(QStringList, steps);
        QFETCH(QString, content);
        QFETCH(QString, value);
        QFETCH(bool, showing_placeholder);

        Window window(placeholder, masked_entry ? std::optional<QChar>(BULLET) : std::nullopt);
        QVERIFY(window.activate());
        FlatEntry& entry = *window.entry;
        // Only the user's typing counts as an edit; placeholder handling and set_value never do.
        int edits = 0;
        // QLineEdit emits textEdited for user input but not for setText(), so the signal separates
        // typing from changes made by the program.
        connect(&entry, &QLineEdit::textEdited, this, [&edits] { ++edits; });
        bool typed = false;
        for (const QString& step : steps) {
            typed = typed || step.startsWith(u"type:"_s);
            if (step == u"in"_s) {
                QVERIFY(window.focus_in());
            } else if (step == u"out"_s) {
                QVERIFY(window.focus_out());
            } else if (step.startsWith(u"type:"_s)) {
                for (const QChar c : step.mid(5)) {
                    // A '\b' in the script stands for the Backspace key; the other characters are
                    // sent as ordinary key clicks.
                    if (c == u'\b') {
                        QTest::keyClick(&entry, Qt::Key_Backspace);
                    } else {
                        QTest::keyClicks(&entry, QString(c));
                    }
                }
            } else {
                // What is left is "set:"; mid(4) is the text after it, which is empty for a bare
                // "set:".
                entry.set_value(step.mid(4));
            }
        }

        QCOMPARE(entry.text(), content);
        QCOMPARE(entry.get_value(), value);
        // When a value equals the placeholder text, the flag and the colour are what tell the two
        // apart.
        QCOMPARE(entry._showing_placeholder, showing_placeholder);
        QCOMPARE(text_color(entry).name(), Theme::name(showing_placeholder ? Theme::FG_DIM : Theme::FG));

        // The mask is "•" on values only; the placeholder is always readable.
        const bool masked = masked_entry && !showing_placeholder;
        QCOMPARE(entry.echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        // A masked "abc" displays three bullets, one for each character, while text() still holds
        // "abc".
        QCOMPARE(entry.displayText(), masked ? QString(content.size(), BULLET) : content);
        // Only whether edits happened is compared, since typing "abc" emits the signal more than
        // once.
        QCOMPARE(edits > 0, typed);
    }

    void focus_line_data() {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("line");

        QTest::newRow("without focus") << false << Theme::name(Theme::BORDER);
        QTest::newRow("with focus") << true << Theme::name(Theme::ACCENT);
    }

    // A 1-px line around the entry; inside it the entry's background.
    void focus_line() {
        QFETCH(bool, focused);
        QFETCH(QString, line);

        Window window(u"model id"_s, std::nullopt);
        QVERIFY(window.activate());
        if (focused) {
            QVERIFY(window.focus_in());
        }
        const QImage image = window.entry->grab().toImage();
        const int w = image.width();
        const int h = image.height();
        for (const QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            QCOMPARE(image.pixelColor(p).name(), line);
        }
        QCOMPARE(image.pixelColor(w - 3, h / 2).name(), Theme::name(Theme::BG_INPUT));
        // The first pixel diagonally inside the corner already has the background colour, which
        // shows that the line is no more than 1 px wide there.
        QCOMPARE(image.pixelColor(1, 1).name(), Theme::name(Theme::BG_INPUT));
    }

    // The caret is drawn in the accent colour while the entry has focus, and not at all without focus.
    void caret_is_accent() {
        Window window(KEY_PLACEHOLDER, BULLET);
        QVERIFY(window.activate());
        QVERIFY(window.focus_in());
        QTest::keyClicks(window.entry, u"ab"_s);

        const auto accent_columns = [&] {
            const QImage image = window.entry->grab().toImage();
            QList<int> columns;
            // Skips two columns at each side, because the focus line is drawn in the accent colour
            // as well and would be taken for a caret.
            for (int x = 2; x < image.width() - 2; ++x) {
                if (image.pixelColor(x, image.height() / 2) == Theme::color(Theme::ACCENT)) {
                    columns.append(x);
                }
            }
            return columns;
        };
        const QList<int> focused = accent_columns();
        // Exactly one matching column means a caret 1 px wide.
        QCOMPARE(focused.size(), 1);
        // After the two bullets, near the start of the entry.
        const int bullets = window.entry->fontMetrics().horizontalAdvance(QString(2, BULLET));
        // The 20 px leave room for the margin before the text. With bullets 14 px wide in total,
        // the caret must be in columns 15 to 33.
        QVERIFY2(focused.first() > bullets && focused.first() < bullets + 20,
                 qPrintable(QString::number(focused.first())));

        QVERIFY(window.focus_out());
        QVERIFY(accent_columns().isEmpty());
    }

    void width_in_characters_data() {
        QTest::addColumn<int>("chars");
        QTest::newRow("model entry") << 32;
        QTest::newRow("key and base URL entries") << 60;
    }

    // At the width it asks for, the entry shows that many digits without scrolling, even with the cursor at
    // their end.
    void width_in_characters() {
        QFETCH(int, chars);

        FlatEntry entry(nullptr, QString(), std::nullopt, chars);
        // No layout is involved, so the entry gets exactly the width that it asks for.
        entry.resize(entry.sizeHint());
        entry.show();
        QVERIFY(QTest::qWaitForWindowExposed(&entry));
        const QRect text_area = entry.contentsRect().marginsRemoved(entry.textMargins());
        const int y = entry.height() / 2;

        entry.set_value(QString(chars, u'0'));
        // Moves the cursor to the end without selecting; a line edit scrolls to keep its cursor
        // visible, so text that is too wide would shift left.
        entry.end(false);
        entry.grab(); // lays the text out at the current scroll position
        // Position 0 at the left edge means that the first digit is still in view, so nothing has
        // scrolled.
        QCOMPARE(entry.cursorPositionAt(QPoint(text_area.left() + 1, y)), 0);

        // One more digit no longer fits.
        entry.set_value(QString(chars + 2, u'0'));
        // There are now chars + 2 digits, 34 in the row for 32. Following the cursor pushes the
        // first ones out, so the left edge reports a position above 0.
        entry.end(false);
        entry.grab();
        QVERIFY(entry.cursorPositionAt(QPoint(text_area.left() + 1, y)) > 0);
    }
};

QTEST_MAIN(TestFlatEntry)
#include "test_flat_entry.moc"
