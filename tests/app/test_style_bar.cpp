/*
 * Checks the row of style chips: which one looks selected, what is saved and restored, and how a
 * narrow window brings a cut-off chip into view. Each test builds its own window and compares
 * colours through look_of() and selected_chips(). The tests of layout show the window at a set
 * width first, because positions mean nothing until it is laid out. There shown_part() works out
 * what the row leaves visible, and wheel_at() passes wheel turns up the widgets as Qt would.
 */
#include "support/window_fixture.h"
#include "widgets/clip_row.h"
#include "widgets/flat_button.h"
#include "widgets/glyph_text.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QLayout>
#include <QSplitter>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

using namespace stovrin;
using stovrin::test::WindowFixture;
using stovrin::widgets::Theme;

namespace {

// The three colours of a chip, compared together, so that a change to one of them cannot pass
// unnoticed.
struct Look {
    QString background, text, border;
    bool operator==(const Look&) const = default;
};

Look look_of(widgets::StyleChip* chip) {
    return {chip->background(), chip->text_color(), chip->border_color()};
}

// The two looks of a chip at rest. A hovered chip takes another background and so equals neither
// of them.
const Look SELECTED{Theme::name(Theme::ACCENT_DIM), Theme::name(Theme::FG_BRIGHT), Theme::name(Theme::ACCENT)};
const Look UNSELECTED{Theme::name(Theme::BG_CARD), Theme::name(Theme::FG), Theme::name(Theme::BORDER)};

// The chips that show the selected look.
QStringList selected_chips(StovrinApp& app) {
    QStringList names;
    for (const auto& [name, chip] : app.style_buttons) {
        if (look_of(chip) == SELECTED) {
            names << name;
        } else if (!(look_of(chip) == UNSELECTED)) {
            // A chip in neither look is listed with a mark, as "Romance?". The comparison then
            // fails and names it, where leaving it out would hide a chip stuck in its hover
            // colour.
            names << name + QStringLiteral("?");
        }
    }
    return names;
}

// Gives the first widget after the style bar that is not hidden, or null when there is none.
// Layout items without a widget, such as spacers, are passed over, and so is the custom box while
// it is hidden.
QWidget* region_below_style_bar(StovrinApp& app) {
    auto* layout = app.main->layout();
    for (int i = 0; i + 1 < layout->count(); ++i) {
        if (layout->itemAt(i)->widget() == app.style_bar) {
            for (int k = i + 1; k < layout->count(); ++k) {
                QWidget* next = layout->itemAt(k)->widget();
                if (next != nullptr && !next->isHidden()) {
                    return next;
                }
            }
        }
    }
    return nullptr;
}

// Shows the window at `width` and the minimum height, the chips laid out.
bool show_at_width(WindowFixture& f, int width) {
    f.root.resize(width, MINIMUM_SIZE.height());
    f.root.show();
    // Waits for the window to be active and not just exposed, since the tests that press keys need
    // the focus. It returns false when the wait runs out, so callers have to check the result.
    return QTest::qWaitForWindowActive(&f.root);
}

// The part of `chip` that shows: its rectangle in the window, cut to the style row and the window.
QRect shown_part(StovrinApp& app, const widgets::StyleChip* chip) {
    const auto* row = app.style_bar->findChild<widgets::ClipRow*>();
    // The & of two rectangles is their overlap. A chip 100 wide at x 560 in a row 600 wide leaves
    // 40; one scrolled right out leaves an empty rectangle.
    const QRect in_row = QRect(chip->mapTo(row, QPoint(0, 0)), chip->size()) & row->rect();
    return QRect(row->mapTo(app.root, in_row.topLeft()), in_row.size()) & app.root->rect();
}

// Cutting can only make the rectangle smaller, so an equal size means that nothing was cut.
bool shows_whole(StovrinApp& app, const widgets::StyleChip* chip) {
    return shown_part(app, chip).size() == chip->size();
}

// The middle of the style row, in the window.
QPoint row_middle(StovrinApp& app) {
    const auto* row = app.style_bar->findChild<widgets::ClipRow*>();
    return row->mapTo(app.root, row->rect().center());
}

// Turns the wheel at `pos` of the window as Qt delivers a turn from the window system: to the widget under the
// pointer, then to each parent in turn until one takes it.
void wheel_at(QWidget* window, QPoint pos, QPoint angle) {
    // childAt() gives the innermost visible child at the point, or null where there is none; the
    // turn then goes to the window itself.
    QWidget* under = window->childAt(pos);
    for (QWidget* w = under != nullptr ? under : window; w != nullptr;
         w = w->isWindow() ? nullptr : w->parentWidget()) {
        // Each receiver needs the position in its own coordinates, so a new event is made for each
        // step. That also starts it as accepted again, after the widget below has ignored the last
        // one.
        const QPointF local = w->mapFrom(window, QPointF(pos));
        QWheelEvent event(local, window->mapToGlobal(QPointF(pos)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
        // A widget that has no use for the wheel ignores the event, so one still accepted was
        // taken and must not reach the parents as well.
        if (event.isAccepted()) {
            return;
        }
    }
}

// Where each chip stands in the window.
std::map<QString, QRect> chip_places(StovrinApp& app) {
    // Whole positions, not the visible parts: two maps are equal only when no chip has moved or
    // changed its size.
    std::map<QString, QRect> places;
    for (const auto& [name, chip] : app.style_buttons) {
        places.emplace(name, QRect(chip->mapTo(app.root, QPoint(0, 0)), chip->size()));
    }
    return places;
}

} // namespace

namespace QTest {
template <> char* toString(const Look& look) {
    return QTest::toString(QStringLiteral("%1/%2/%3").arg(look.background, look.text, look.border));
}
} // namespace QTest

// Tests of the mouse, the wheel and the keys show the window and send real events. Tests of
// colours emit the chip's signals by hand, which works without a window on screen.
class TestStyleBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The window's own fonts, whose widths the style row was laid out for.
    void initTestCase() { widgets::install_font_substitutions(); }

    void chips_in_catalogue_order() {
        WindowFixture f;
        StovrinApp& app = f.build();
        // The chips get their places when the window is shown, so the x values below are read
        // after that.
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        const QStringList order{QStringLiteral("Literary Fiction"),
                                QStringLiteral("Minimalist"),
                                QStringLiteral("Poetic / Lyrical"),
                                QStringLiteral("Dark & Gothic"),
                                QStringLiteral("Punchy & Modern"),
                                QStringLiteral("Fantasy / Epic"),
                                QStringLiteral("Sci-Fi / Speculative"),
                                QStringLiteral("Romance"),
                                QStringLiteral("Custom")};
        // Starts below zero, so that a first chip at x 0 still passes the strict comparison.
        int last_x = -1;
        for (const QString& name : order) {
            widgets::StyleChip* chip = app.style_buttons.at(name);
            QCOMPARE(chip->text(), name);
            // A click on a chip must not take the keyboard focus from the text being edited.
            QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
            const int x = chip->mapTo(&f.root, QPoint(0, 0)).x();
            QVERIFY2(x > last_x, qPrintable(name));
            last_x = x;
        }
        // The loop proves that the listed chips exist; the count proves that there are no others.
        QCOMPARE(app.style_buttons.size(), std::size_t(9));
        QCOMPARE(selected_chips(app), QStringList{QStringLiteral("Literary Fiction")});
    }

    void press_selects_on_the_press() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        widgets::StyleChip* romance = app.style_buttons.at(QStringLiteral("Romance"));
        // The press has no release after it, so a chip that waited for a full click would fail the
        // next check.
        QTest::mousePress(romance, Qt::LeftButton);
        QCOMPARE(app.style_var, QStringLiteral("Romance"));
        QCOMPARE(selected_chips(app), QStringList{QStringLiteral("Romance")});
        // Other buttons do nothing.
        QTest::mousePress(app.style_buttons.at(QStringLiteral("Minimalist")), Qt::RightButton);
        QCOMPARE(app.style_var, QStringLiteral("Romance"));
        // Nothing is saved by a chip.
        QVERIFY(!QFile::exists(f.config_file()));
    }

    void hover_changes_the_background_only() {
        WindowFixture f;
        StovrinApp& app = f.build();
        widgets::StyleChip* minimalist = app.style_buttons.at(QStringLiteral("Minimalist"));
        widgets::StyleChip* literary = app.style_buttons.at(QStringLiteral("Literary Fiction"));
        const QString hover = Theme::name(Theme::BG_HOVER);

        Q_EMIT literary->entered();
        // Hovering a selected chip keeps its bright text and accent border, so it can still be
        // told from the others.
        QCOMPARE(look_of(literary), (Look{hover, SELECTED.text, SELECTED.border}));
        Q_EMIT literary->left();
        QCOMPARE(look_of(literary), SELECTED);

        Q_EMIT minimalist->entered();
        QCOMPARE(look_of(minimalist), (Look{hover, UNSELECTED.text, UNSELECTED.border}));
        // Pressed while hovered: selected at once, although the pointer is still over it.
        Q_EMIT minimalist->pressed();
        QCOMPARE(look_of(minimalist), SELECTED);
        // Leaving has to restore the look that fits the chip now. A look remembered when the
        // pointer came in would make this chip look unselected again.
        Q_EMIT minimalist->left();
        QCOMPARE(look_of(minimalist), SELECTED);
        // The press on one chip also has to repaint the one that was selected before.
        QCOMPARE(look_of(literary), UNSELECTED);
    }

    void custom_frame_follows_custom() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QVERIFY(app.custom_frame->isHidden());
        app._select_style(QStringLiteral("Custom"));
        QVERIFY(!app.custom_frame->isHidden());
        QCOMPARE(region_below_style_bar(app), app.custom_frame);
        app.custom_prompt->set_text(QStringLiteral("Keep it short."));
        // Choosing Custom while it is already chosen must not clear or reload the instruction.
        app._select_style(QStringLiteral("Custom"));
        QCOMPARE(app.custom_prompt->text(), QStringLiteral("Keep it short."));
        app._select_style(QStringLiteral("Dark & Gothic"));
        QVERIFY(app.custom_frame->isHidden());
        // The hidden box is skipped, so the next region below the bar is the pane.
        QCOMPARE(region_below_style_bar(app), app.pane);
        app._select_style(QStringLiteral("Custom"));
        QCOMPARE(region_below_style_bar(app), app.custom_frame);
        QCOMPARE(app.custom_prompt->text(), QStringLiteral("Keep it short."));
        // Hiding and showing the settings panel leaves the box directly below the style bar.
        app.toggle_settings();
        app.toggle_settings();
        QCOMPARE(region_below_style_bar(app), app.custom_frame);
    }

    void saved_style_is_restored_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("frame_shown");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("custom with its prompt")
            << QByteArray("{\"style\": \"Custom\", \"custom_prompt\": \"Use short words.\"}")
            << QStringLiteral("Custom") << QStringList{QStringLiteral("Custom")} << true
            << QStringLiteral("Use short words.");
        QTest::newRow("prompt kept behind another style")
            << QByteArray("{\"style\": \"Romance\", \"custom_prompt\": \"Use short words.\"}")
            << QStringLiteral("Romance") << QStringList{QStringLiteral("Romance")} << false
            << QStringLiteral("Use short words.");
        // The name is kept although no chip carries it, so no chip is selected.
        QTest::newRow("name the catalogue lacks")
            << QByteArray("{\"style\": \"Noir\"}") << QStringLiteral("Noir") << QStringList{} << false << QString();
        // An empty string is still a string and is taken as saved; the row below, with a number,
        // falls back to the default style.
        QTest::newRow("empty name") << QByteArray("{\"style\": \"\"}") << QString() << QStringList{} << false
                                    << QString();
        QTest::newRow("style of the wrong type")
            << QByteArray("{\"style\": 7}") << QStringLiteral("Literary Fiction")
            << QStringList{QStringLiteral("Literary Fiction")} << false << QString();
    }

    void saved_style_is_restored() {
        QFETCH(QByteArray, file);
        QFETCH(QString, style);
        QFETCH(QStringList, selected);
        QFETCH(bool, frame_shown);
        QFETCH(QString, prompt);
        WindowFixture f;
        f.write_config(file);
        StovrinApp& app = f.build();
        QCOMPARE(app.style_var, style);
        QCOMPARE(selected_chips(app), selected);
        QCOMPARE(!app.custom_frame->isHidden(), frame_shown);
        QCOMPARE(app.custom_prompt->text(), prompt);
    }

    void narrow_window_reaches_every_chip_by_the_wheel_data() {
        QTest::addColumn<QPoint>("angle");
        // One notch of a wheel is 120. The row moves sideways, yet it has to answer an ordinary
        // vertical wheel as well as a tilted one.
        QTest::newRow("wheel turned down") << QPoint(0, -120);
        QTest::newRow("wheel tilted right") << QPoint(-120, 0);
    }

    // At the least width the row is cut after the first chips; the wheel over it brings the last one into view,
    // all on one line, and a click there selects it.
    void narrow_window_reaches_every_chip_by_the_wheel() {
        QFETCH(QPoint, angle);
        WindowFixture f;
        StovrinApp& app = f.build();
        QVERIFY(show_at_width(f, MINIMUM_SIZE.width()));
        widgets::StyleChip* custom = app.style_buttons.at(QStringLiteral("Custom"));
        // The last chip has to be cut off at the start, or the loop below would end at once and
        // prove nothing.
        QVERIFY(!shows_whole(app, custom));

        // The limit of 20 turns makes a row that does not move fail the check after the loop
        // instead of hanging the test.
        for (int turn = 0; turn < 20 && !shows_whole(app, custom); ++turn) {
            wheel_at(&f.root, row_middle(app), angle);
        }
        QVERIFY(shows_whole(app, custom));
        // Equal heights show that the row scrolled and did not wrap the chip onto a second line.
        for (const auto& [name, chip] : app.style_buttons) {
            QCOMPARE(chip->y(), custom->y());
        }

        // The click goes to the window at a point, not to the chip, so it lands on whatever really
        // is there. A chip covered or cut away at that point would not be selected.
        QTest::mouseClick(f.root.windowHandle(), Qt::LeftButton, {}, shown_part(app, custom).center());
        QCOMPARE(app.style_var, QStringLiteral("Custom"));
        QCOMPARE(selected_chips(app), QStringList{QStringLiteral("Custom")});
        QVERIFY(shows_whole(app, custom));

        // And back the other way to the first chip.
        widgets::StyleChip* first = app.style_buttons.at(QStringLiteral("Literary Fiction"));
        // The opposite angle has to undo the scrolling; a row that moved one way only would leave
        // the first chips out of reach.
        for (int turn = 0; turn < 20 && !shows_whole(app, first); ++turn) {
            wheel_at(&f.root, row_middle(app), -angle);
        }
        QVERIFY(shows_whole(app, first));
    }

    void window_key_shows_its_chip_data() {
        QTest::addColumn<QList<int>>("digits");
        QTest::addColumn<QString>("style");
        QTest::newRow("Alt+9") << QList<int>{9} << QStringLiteral("Custom");
        QTest::newRow("Alt+8") << QList<int>{8} << QStringLiteral("Romance");
        // The first key scrolls the row to its end, so the second has to scroll it back to show
        // the first chip.
        QTest::newRow("Alt+9, then Alt+1") << QList<int>{9, 1} << QStringLiteral("Literary Fiction");
    }

    // A style chosen by its window key at the least width shows its chip, whole and selected.
    void window_key_shows_its_chip() {
        QFETCH(QList<int>, digits);
        QFETCH(QString, style);
        WindowFixture f;
        StovrinApp& app = f.build();
        QVERIFY(show_at_width(f, MINIMUM_SIZE.width()));
        // The focus is in the text box because the keys have to work while the user is typing
        // there.
        app.input_text->setFocus();
        QTRY_VERIFY(app.input_text->hasFocus());

        for (const int digit : digits) {
            // Qt's digit keys have consecutive values, so Qt::Key_0 + 9 is Qt::Key_9, the key of
            // the ninth chip.
            QTest::keyClick(app.input_text, Qt::Key(Qt::Key_0 + digit), Qt::AltModifier);
        }
        QCOMPARE(app.style_var, style);
        QCOMPARE(selected_chips(app), QStringList{style});
        QVERIFY(shows_whole(app, app.style_buttons.at(style)));
    }

    // A narrow window opens on the saved style with its chip in view.
    void saved_style_shows_in_a_narrow_window() {
        WindowFixture f;
        f.write_config("{\"style\": \"Custom\"}");
        StovrinApp& app = f.build();
        // No wheel or key is used here: the row has to be scrolled by the time the window is
        // shown.
        QVERIFY(show_at_width(f, MINIMUM_SIZE.width()));
        QVERIFY(shows_whole(app, app.style_buttons.at(QStringLiteral("Custom"))));
    }

    // At the designed width every chip fits, and neither the wheel nor a window key moves any.
    void designed_width_never_moves() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QVERIFY(show_at_width(f, DESIGNED_SIZE.width()));
        for (const auto& [name, chip] : app.style_buttons) {
            QVERIFY2(shows_whole(app, chip), qPrintable(name));
        }
        // Taken once before any input and compared after each turn, so that two turns that cancel
        // each other out cannot hide a movement.
        const std::map<QString, QRect> places = chip_places(app);
        // Both directions on both axes, since a row that can scroll past its end might move one
        // way and not the other.
        for (const QPoint angle : {QPoint(0, -120), QPoint(-120, 0), QPoint(0, 120), QPoint(120, 0)}) {
            wheel_at(&f.root, row_middle(app), angle);
            QCOMPARE(chip_places(app), places);
        }
        app.input_text->setFocus();
        QTRY_VERIFY(app.input_text->hasFocus());
        // Custom is already whole at this width, so choosing it has nothing to bring into view.
        QTest::keyClick(app.input_text, Qt::Key_9, Qt::AltModifier);
        QCOMPARE(app.style_var, QStringLiteral("Custom"));
        QCOMPARE(chip_places(app), places);
    }

    void unknown_style_is_saved_back_until_a_chip_is_pressed() {
        WindowFixture f;
        f.write_config("{\"style\": \"Noir\"}");
        StovrinApp& app = f.build();
        widgets::StyleChip* romance = app.style_buttons.at(QStringLiteral("Romance"));
        // Passing the pointer over a chip is not a choice: it must neither change the saved style
        // nor leave the hover colour behind.
        Q_EMIT romance->entered();
        Q_EMIT romance->left();
        QCOMPARE(romance->background(), Theme::name(Theme::BG_CARD));
        // The name is written back as it was read, so a style this catalogue does not know
        // survives a save.
        app.save_config();
        QVERIFY(f.read_config().contains("\"style\": \"Noir\""));
        // A press is a real choice, and from here on the next save replaces the unknown name.
        Q_EMIT romance->pressed();
        app.save_config();
        QVERIFY(f.read_config().contains("\"style\": \"Romance\""));
    }
};

QTEST_MAIN(TestStyleBar)
#include "test_style_bar.moc"
