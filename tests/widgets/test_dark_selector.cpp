/*
 * Checks the look that apply_dark_selector_look gives a combo box by grabbing widgets into images
 * and comparing pixels with the Theme colours. The tests build a Window, apply the look, show the
 * window where pixels matter, and then sample the closed field or the list returned by open_list.
 * Flat areas and lines are compared exactly, while text goes through strongest_ink and a
 * tolerance. The tests share one QApplication, so a style installed on it by one test is still in
 * place for the next.
 */
#include "widgets/dark_selector.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using stovrin::widgets::apply_dark_selector_look;
using stovrin::widgets::Theme;

namespace {

const QStringList PROVIDERS{u"Anthropic (Claude)"_s, u"OpenAI (GPT)"_s, u"Ollama (Local)"_s, u"OpenAI-Compatible"_s};

// Returns the largest difference in a single channel, not a sum, so a limit of 16 holds for red,
// green and blue alike. For (10, 20, 30) and (12, 50, 25) the result is 30.
int channel_distance(const QColor& a, const QColor& b) {
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
}

// The pixel of `area` that differs most from `background`: where text is drawn, a pixel fully inside a stroke.
QColor strongest_ink(const QImage& image, const QColor& background, const QRect& area) {
    // Starting from the background means that an area without ink returns the background itself,
    // which then fails the callers' comparison with the text colour.
    QColor strongest = background;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (channel_distance(c, background) > channel_distance(strongest, background)) {
                strongest = c;
            }
        }
    }
    return strongest;
}

bool contains_color(const QImage& image, const QRect& area, const QColor& color) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == color) {
                return true;
            }
        }
    }
    return false;
}

// An active window holding a selector and an entry that can take the focus from it.
struct Window {
    // Owns the layout, selector and entry as its children and deletes them with itself; the two
    // pointers below are only for access.
    QWidget widget;
    QComboBox* selector;
    QLineEdit* elsewhere;

    Window() {
        auto* layout = new QVBoxLayout(&widget);
        selector = new QComboBox(&widget);
        selector->addItems(PROVIDERS);
        elsewhere = new QLineEdit(&widget);
        layout->addWidget(selector);
        layout->addWidget(elsewhere);
        widget.resize(320, 120);
    }

    bool show() {
        widget.show();
        return QTest::qWaitForWindowActive(&widget);
    }
};

// Opens the selector's drop-down and grabs its list.
QImage open_list(QComboBox* selector) {
    selector->showPopup();
    QAbstractItemView* view = selector->view();
    // The popup may become visible only after events have run. On a time-out the null image tells
    // the caller, which checks isNull().
    if (!QTest::qWaitFor([view] { return view->isVisible(); })) {
        return {};
    }
    // The viewport is grabbed rather than the view because visualRect() answers in viewport
    // coordinates, so its rectangles index this image directly.
    return view->viewport()->grab().toImage();
}

} // namespace

class TestDarkSelector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switches_the_application_to_fusion() {
        Window window;
        apply_dark_selector_look(window.selector);
        QStyle* style = QApplication::style();
        const auto* proxy = dynamic_cast<const QProxyStyle*>(style);
        QVERIFY(proxy != nullptr);
        QCOMPARE(proxy->baseStyle()->name(), u"fusion"_s);

        // A second call keeps the style that the first one installed.
        QComboBox other;
        apply_dark_selector_look(&other);
        // Comparing pointers shows that no second proxy style was wrapped around or put in place
        // of the first.
        QCOMPARE(QApplication::style(), style);
    }

    void field_data() {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("line");

        QTest::newRow("at rest") << false << 0 << Theme::name(Theme::BORDER);
        QTest::newRow("with keyboard focus") << true << 0 << Theme::name(Theme::ACCENT);
        QTest::newRow("after a choice, focus gone") << false << 2 << Theme::name(Theme::BORDER);
        QTest::newRow("after a choice, with focus") << true << 3 << Theme::name(Theme::ACCENT);
    }

    // The read-only field keeps its colours with or without focus and after every choice; only the line
    // changes with focus.
    void field() {
        QFETCH(bool, focused);
        QFETCH(int, current);
        QFETCH(QString, line);

        Window window;
        apply_dark_selector_look(window.selector);
        QVERIFY(window.show());
        window.selector->setCurrentIndex(current);
        if (focused) {
            window.selector->setFocus();
            QTRY_VERIFY(window.selector->hasFocus());
        } else {
            // Giving the focus to the other entry makes the unfocused state definite, whatever had
            // the focus when the window became active.
            window.elsewhere->setFocus();
            QTRY_VERIFY(!window.selector->hasFocus());
        }

        const QImage image = window.selector->grab().toImage();
        const int w = image.width();
        const int h = image.height();
        // These are the middles of the left, right, top and bottom sides, on the outermost pixels
        // of the image.
        for (const QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            QCOMPARE(image.pixelColor(p).name(), line);
        }
        const QColor field = Theme::color(Theme::BG_INPUT);
        QCOMPARE(image.pixelColor(2, 2), field);
        QCOMPARE(image.pixelColor(w - 3, 2), field);

        // Covers rows 2 to h - 3 of the left half, which leaves out the border line and the arrow
        // at the right end.
        const QRect text_area(2, 2, w / 2, h - 4);
        const QColor ink = strongest_ink(image, field, text_area);
        // The tolerance of 16 per channel allows for thin strokes that blend a little with the
        // background.
        QVERIFY2(channel_distance(ink, Theme::color(Theme::FG)) <= 16, qPrintable(ink.name()));
        // The arrow is looked for in columns w - 24 to w - 4; at a width of 300 that is 276 to
        // 296, clear of the border, which is also ACCENT when focused.
        QVERIFY2(contains_color(image, QRect(w - 24, 2, 21, h - 4), Theme::color(Theme::ACCENT)), "no accent arrow");
        QVERIFY(!contains_color(image, text_area, Theme::color(Theme::ACCENT)));
    }

    // The list shows the entries in FG on BG_INPUT, the selected entry in BG on ACCENT.
    void drop_down_list() {
        Window window;
        apply_dark_selector_look(window.selector);
        QVERIFY(window.show());
        window.selector->setCurrentIndex(1);

        const QImage list = open_list(window.selector);
        QVERIFY(!list.isNull());
        QAbstractItemView* view = window.selector->view();
        const QRect selected = view->visualRect(view->model()->index(1, 0));
        const QRect other = view->visualRect(view->model()->index(2, 0));

        const QColor accent = Theme::color(Theme::ACCENT);
        const QColor field = Theme::color(Theme::BG_INPUT);
        // Sampled near the right end of the row, away from the text at its left, so the pixel
        // shows the row's plain background.
        QCOMPARE(list.pixelColor(selected.right() - 2, selected.center().y()), accent);
        QCOMPARE(list.pixelColor(other.right() - 2, other.center().y()), field);
        // Each row is measured against its own background; against BG_INPUT, the accent fill
        // itself would count as ink in the selected row.
        const QColor selected_ink = strongest_ink(list, accent, selected);
        const QColor other_ink = strongest_ink(list, field, other);
        QVERIFY2(channel_distance(selected_ink, Theme::color(Theme::BG)) <= 16, qPrintable(selected_ink.name()));
        QVERIFY2(channel_distance(other_ink, Theme::color(Theme::FG)) <= 16, qPrintable(other_ink.name()));
        window.selector->hidePopup();
    }

    // The list colours are the application's defaults for every selector's drop-down, but the field look
    // belongs to the selector it was applied to.
    void other_selectors_share_the_list_colours() {
        Window window;
        apply_dark_selector_look(window.selector);
        QWidget other_window;
        auto* layout = new QVBoxLayout(&other_window);
        auto* plain = new QComboBox(&other_window);
        plain->addItems(PROVIDERS);
        layout->addWidget(plain);
        other_window.show();
        QVERIFY(QTest::qWaitForWindowActive(&other_window));

        const QImage field = plain->grab().toImage();
        QVERIFY(field.pixelColor(2, 2) != Theme::color(Theme::BG_INPUT));

        const QImage list = open_list(plain);
        QVERIFY(!list.isNull());
        QAbstractItemView* view = plain->view();
        // Adding items to an empty combo box makes the first one current, so row 0 is the selected
        // row and row 3 an ordinary one.
        const QRect selected = view->visualRect(view->model()->index(0, 0));
        const QRect other = view->visualRect(view->model()->index(3, 0));
        QCOMPARE(list.pixelColor(selected.right() - 2, selected.center().y()), Theme::color(Theme::ACCENT));
        QCOMPARE(list.pixelColor(other.right() - 2, other.center().y()), Theme::color(Theme::BG_INPUT));
        plain->hidePopup();
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below it
// for the meta-object code to be built.
QTEST_MAIN(TestDarkSelector)
#include "test_dark_selector.moc"
