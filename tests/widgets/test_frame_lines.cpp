// The 1-px lines of the flat look at the scale factor the run is given (QT_SCALE_FACTOR; CTest runs this test at
// 1, 1.25, 1.5 and 2). Wherever a widget stands in its window, and so wherever its edges fall between device
// pixels, each side of its line covers a whole row or column of device pixels in the line's colour.
#include "widgets/card.h"
#include "widgets/dark_selector.h"
#include "widgets/flat_entry.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;
using stovrin::widgets::apply_dark_selector_look;
using stovrin::widgets::Card;
using stovrin::widgets::ProseEdit;
using stovrin::widgets::Theme;

namespace {

// A widget with a line, built on a window as the program builds it, and the colour its line takes.
struct Subject {
    const char* name;
    QWidget* (*make)(QWidget* window);
    bool focused;
    const char* line;
};

// The settings panel's card: padding, and a label inside.
QWidget* settings_card(QWidget* window) {
    auto* card = new Card(window, QMargins(16, 12, 16, 12));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(u"Provider"_s, card));
    return card;
}

// A text pane's card: no padding, and the text area filling it right up to the line.
QWidget* pane_card(QWidget* window) {
    auto* card = new Card(window);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ProseEdit(card, {.font = &Theme::FONT_PROSE,
                                           .text = Theme::FG,
                                           .background = Theme::BG_CARD,
                                           .lines = 2,
                                           .pad_x = 14,
                                           .pad_y = 10,
                                           .ring = false,
                                           .scrollbar = true}));
    return card;
}

QWidget* selector(QWidget* window) {
    auto* combo = new QComboBox(window);
    combo->addItems({u"Anthropic (Claude)"_s, u"Ollama (Local)"_s});
    apply_dark_selector_look(combo);
    return combo;
}

QWidget* entry(QWidget* window) {
    return new stovrin::widgets::FlatEntry(window, QStringLiteral("model id"));
}

// A text area with a ring of its own, as the custom instruction's.
QWidget* ringed_text(QWidget* window) {
    return new ProseEdit(window, {.font = &Theme::FONT,
                                  .text = Theme::FG,
                                  .background = Theme::BG_INPUT,
                                  .lines = 3,
                                  .pad_x = 10,
                                  .pad_y = 8,
                                  .ring = true,
                                  .scrollbar = false});
}

const std::array SUBJECTS{
    Subject{"settings card", settings_card, false, Theme::BORDER},
    Subject{"text pane card", pane_card, false, Theme::BORDER},
    Subject{"selector", selector, false, Theme::BORDER},
    Subject{"selector with focus", selector, true, Theme::ACCENT},
    Subject{"entry", entry, false, Theme::BORDER},
    Subject{"entry with focus", entry, true, Theme::ACCENT},
    Subject{"ringed text", ringed_text, false, Theme::BORDER},
    Subject{"ringed text with focus", ringed_text, true, Theme::ACCENT},
};

constexpr QSize SUBJECT_SIZE(180, 90);

bool row_is(const QImage& image, int y, int from_x, int to_x, const QColor& color) {
    for (int x = from_x; x < to_x; ++x) {
        if (image.pixelColor(x, y) != color) {
            return false;
        }
    }
    return true;
}

bool column_is(const QImage& image, int x, int from_y, int to_y, const QColor& color) {
    for (int y = from_y; y < to_y; ++y) {
        if (image.pixelColor(x, y) != color) {
            return false;
        }
    }
    return true;
}

// The sides of `area` (logical pixels of the window's grab) that lack a whole row or column of device pixels in
// `color` within their outermost logical pixel. A side is looked at between the corners, along the device pixels
// that lie wholly inside the other sides' lines.
QStringList sides_without_a_line(const QImage& image, const QRect& area, const QColor& color) {
    const qreal scale = image.devicePixelRatio();
    const auto first = [scale](int logical) { return static_cast<int>(std::floor(logical * scale)); };
    const auto past = [scale](int logical) { return static_cast<int>(std::ceil(logical * scale)); };
    const int left = area.x();
    const int top = area.y();
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    const int along_x_from = past(left + 1);
    const int along_x_to = first(right - 1);
    const int along_y_from = past(top + 1);
    const int along_y_to = first(bottom - 1);

    const auto any_row = [&](int from_y, int to_y) {
        for (int y = from_y; y < to_y; ++y) {
            if (row_is(image, y, along_x_from, along_x_to, color)) {
                return true;
            }
        }
        return false;
    };
    const auto any_column = [&](int from_x, int to_x) {
        for (int x = from_x; x < to_x; ++x) {
            if (column_is(image, x, along_y_from, along_y_to, color)) {
                return true;
            }
        }
        return false;
    };
    QStringList missing;
    if (!any_row(first(top), past(top + 1))) {
        missing << u"top"_s;
    }
    if (!any_row(first(bottom - 1), past(bottom))) {
        missing << u"bottom"_s;
    }
    if (!any_column(first(left), past(left + 1))) {
        missing << u"left"_s;
    }
    if (!any_column(first(right - 1), past(right))) {
        missing << u"right"_s;
    }
    return missing;
}

} // namespace

class TestFrameLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The run is at the factor it was given, or every case below would be a run at 1 again.
    void runs_at_the_given_scale_factor() {
        QWidget window;
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const qreal given = qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble();
        QCOMPARE(window.devicePixelRatio(), given);
        QCOMPARE(window.grab().toImage().devicePixelRatio(), given);
    }

    void whole_on_every_side_data() {
        QTest::addColumn<int>("subject");
        QTest::addColumn<QPoint>("place");
        // Four places one logical pixel apart take an edge through every fraction of a device pixel that the
        // factors 1.25 and 1.5 give it.
        for (int i = 0; i < int(SUBJECTS.size()); ++i) {
            for (int step = 0; step < 4; ++step) {
                const QPoint place(7 + step, 5 + step);
                QTest::addRow("%s at %d,%d", SUBJECTS[i].name, place.x(), place.y()) << i << place;
            }
        }
    }

    void whole_on_every_side() {
        QFETCH(int, subject);
        QFETCH(QPoint, place);
        const Subject& s = SUBJECTS[subject];

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, Theme::color(Theme::BG));
        window.setPalette(colours);
        QWidget* widget = s.make(&window);
        widget->setGeometry(QRect(place, SUBJECT_SIZE));
        // Somewhere else for the focus to be.
        auto* elsewhere = new QLabel(u"elsewhere"_s, &window);
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        elsewhere->move(10, 120);
        window.resize(220, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* focus = s.focused ? widget : elsewhere;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());

        const QImage image = window.grab().toImage();
        QCOMPARE(sides_without_a_line(image, widget->geometry(), Theme::color(s.line)).join(u", "_s), QString());
    }
};

QTEST_MAIN(TestFrameLines)
#include "test_frame_lines.moc"
