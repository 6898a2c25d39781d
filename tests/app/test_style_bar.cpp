#include "support/window_fixture.h"
#include "widgets/flat_button.h"
#include "widgets/prose_edit.h"
#include "widgets/style_chip.h"
#include "widgets/theme.h"

#include <QLayout>
#include <QSplitter>
#include <QTest>

using namespace stovrin;
using stovrin::test::WindowFixture;

namespace {

struct Look {
    QString background, text, border;
    bool operator==(const Look&) const = default;
};

Look look_of(styles::StyleChip* chip) {
    return {chip->background(), chip->text_color(), chip->border_color()};
}

const Look SELECTED{Theme::name(Theme::ACCENT_DIM), Theme::name(Theme::FG_BRIGHT), Theme::name(Theme::ACCENT)};
const Look UNSELECTED{Theme::name(Theme::BG_CARD), Theme::name(Theme::FG), Theme::name(Theme::BORDER)};

// The chips that show the selected look.
QStringList selected_chips(StovrinApp& app) {
    QStringList names;
    for (const auto& [name, chip] : app.style_buttons) {
        if (look_of(chip) == SELECTED) {
            names << name;
        } else if (!(look_of(chip) == UNSELECTED)) {
            names << name + QStringLiteral("?");
        }
    }
    return names;
}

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

} // namespace

namespace QTest {
template <> char* toString(const Look& look) {
    return QTest::toString(QStringLiteral("%1/%2/%3").arg(look.background, look.text, look.border));
}
} // namespace QTest

class TestStyleBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chips_in_catalogue_order() {
        WindowFixture f;
        StovrinApp& app = f.build();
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
        int last_x = -1;
        for (const QString& name : order) {
            styles::StyleChip* chip = app.style_buttons.at(name);
            QCOMPARE(chip->text(), name);
            QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
            const int x = chip->mapTo(&f.root, QPoint(0, 0)).x();
            QVERIFY2(x > last_x, qPrintable(name));
            last_x = x;
        }
        QCOMPARE(app.style_buttons.size(), std::size_t(9));
        QCOMPARE(selected_chips(app), QStringList{QStringLiteral("Literary Fiction")});
    }

    void press_selects_on_the_press() {
        WindowFixture f;
        StovrinApp& app = f.build();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        styles::StyleChip* romance = app.style_buttons.at(QStringLiteral("Romance"));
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
        styles::StyleChip* minimalist = app.style_buttons.at(QStringLiteral("Minimalist"));
        styles::StyleChip* literary = app.style_buttons.at(QStringLiteral("Literary Fiction"));
        const QString hover = Theme::name(Theme::BG_HOVER);

        Q_EMIT literary->entered();
        QCOMPARE(look_of(literary), (Look{hover, SELECTED.text, SELECTED.border}));
        Q_EMIT literary->left();
        QCOMPARE(look_of(literary), SELECTED);

        Q_EMIT minimalist->entered();
        QCOMPARE(look_of(minimalist), (Look{hover, UNSELECTED.text, UNSELECTED.border}));
        // Pressed while hovered: selected at once, although the pointer is still over it.
        Q_EMIT minimalist->pressed();
        QCOMPARE(look_of(minimalist), SELECTED);
        Q_EMIT minimalist->left();
        QCOMPARE(look_of(minimalist), SELECTED);
        QCOMPARE(look_of(literary), UNSELECTED);
    }

    void custom_frame_follows_custom() {
        WindowFixture f;
        StovrinApp& app = f.build();
        QVERIFY(app.custom_frame->isHidden());
        app._select_style(QStringLiteral("Custom"));
        QVERIFY(!app.custom_frame->isHidden());
        QCOMPARE(region_below_style_bar(app), app.custom_frame);
        app.custom_prompt->setPlainText(QStringLiteral("Keep it short."));
        app._select_style(QStringLiteral("Custom"));
        QCOMPARE(app.custom_prompt->toPlainText(), QStringLiteral("Keep it short."));
        app._select_style(QStringLiteral("Dark & Gothic"));
        QVERIFY(app.custom_frame->isHidden());
        QCOMPARE(region_below_style_bar(app), app.pane);
        app._select_style(QStringLiteral("Custom"));
        QCOMPARE(region_below_style_bar(app), app.custom_frame);
        QCOMPARE(app.custom_prompt->toPlainText(), QStringLiteral("Keep it short."));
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
        QTest::newRow("name the catalogue lacks")
            << QByteArray("{\"style\": \"Noir\"}") << QStringLiteral("Noir") << QStringList{} << false << QString();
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
        QCOMPARE(app.custom_prompt->toPlainText(), prompt);
    }

    void unknown_style_is_saved_back_until_a_chip_is_pressed() {
        WindowFixture f;
        f.write_config("{\"style\": \"Noir\"}");
        StovrinApp& app = f.build();
        styles::StyleChip* romance = app.style_buttons.at(QStringLiteral("Romance"));
        Q_EMIT romance->entered();
        Q_EMIT romance->left();
        QCOMPARE(romance->background(), Theme::name(Theme::BG_CARD));
        app.save_config();
        QVERIFY(f.read_config().contains("\"style\": \"Noir\""));
        Q_EMIT romance->pressed();
        app.save_config();
        QVERIFY(f.read_config().contains("\"style\": \"Romance\""));
    }
};

QTEST_MAIN(TestStyleBar)
#include "test_style_bar.moc"
