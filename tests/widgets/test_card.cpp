/*
 * Shows a card holding a label and an entry in a real window, then checks it by geometry and by
 * pixels. Each data row sets a padding and whether the entry has focus, and the expected positions
 * are computed from that padding. The same colour checks run for both focus states, so a border
 * that reacted to focus would fail.
 */
#include "widgets/card.h"
#include "widgets/flat_entry.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using stovrin::widgets::Card;
using stovrin::widgets::FlatEntry;
using stovrin::widgets::Theme;

class TestCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void look_data() {
        QTest::addColumn<QMargins>("padding");
        QTest::addColumn<bool>("focus_inside");

        QTest::newRow("settings panel") << QMargins(16, 12, 16, 12) << false;
        QTest::newRow("settings panel, entry focused") << QMargins(16, 12, 16, 12) << true;
        // Default margins are all zero, so the label is expected at (1, 1), against (17, 13) for
        // the settings panel.
        QTest::newRow("text pane card") << QMargins() << false;
        QTest::newRow("text pane card, entry focused") << QMargins() << true;
    }

    // A 1-px border line in every case; the content sits the padding inside the line, and focus inside the
    // card does not recolour the line.
    void look() {
        QFETCH(QMargins, padding);
        QFETCH(bool, focus_inside);

        QWidget window;
        auto* outer = new QVBoxLayout(&window);
        auto* card = new Card(&window, padding);
        outer->addWidget(card);
        auto* inner = new QVBoxLayout(card);
        // With no layout margins, the offsets measured below come from the card alone.
        inner->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(u"YOUR TEXT"_s, card);
        auto* entry = new FlatEntry(card, u"model id"_s);
        inner->addWidget(label);
        inner->addWidget(entry);
        window.resize(300, 200);
        window.show();
        // A widget reports focus only while its window is active, so this wait must precede the
        // focus step.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (focus_inside) {
            entry->setFocus();
            QTRY_VERIFY(entry->hasFocus());
        }

        QCOMPARE(label->pos(), QPoint(1 + padding.left(), 1 + padding.top()));
        // QRect::right() is x + width - 1, hence the extra -1 to get the gap; a right padding of
        // 16 gives 17.
        QCOMPARE(card->width() - entry->geometry().right() - 1, 1 + padding.right());
        QCOMPARE(card->height() - entry->geometry().bottom() - 1, 1 + padding.bottom());
        QCOMPARE(card->focusPolicy(), Qt::NoFocus);

        const QImage image = card->grab().toImage();
        const int w = image.width();
        const int h = image.height();
        // Two opposite corners and the middle of each side.
        for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2),
                               QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            QCOMPARE(image.pixelColor(p).name(), Theme::name(Theme::BORDER));
        }
        // Inside the line the card's background shows through the label, right of its text.
        QCOMPARE(image.pixelColor(w - 2, 1).name(), Theme::name(Theme::BG_CARD));
        QCOMPARE(image.pixelColor(w - 2, h / 3).name(), Theme::name(Theme::BG_CARD));
    }
};

QTEST_MAIN(TestCard)
#include "test_card.moc"
