// The chip row keeps every chip at its natural width whatever room the window gives it: a wide window leaves
// the spare width empty after the last chip, and a narrow one cuts the last chips off.
#include "widgets/clip_row.h"
#include "widgets/style_chip.h"

#include <QHBoxLayout>
#include <QTest>

using stovrin::styles::ClipRow;
using stovrin::styles::StyleChip;

class TestClipRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chips_keep_their_width_data() {
        QTest::addColumn<int>("row_width");
        QTest::newRow("wide") << 2000;
        QTest::newRow("exact") << 0;
        QTest::newRow("narrow") << 150;
    }

    void chips_keep_their_width() {
        QFETCH(int, row_width);
        QWidget window;
        auto* row = new ClipRow(&window);
        auto* layout = new QHBoxLayout(row->content());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QList<StyleChip*> chips;
        for (const char* name : {"Literary Fiction", "Minimalist", "Romance", "Custom"}) {
            chips << new StyleChip(QString::fromUtf8(name), row->content());
            layout->addSpacing(6);
            layout->addWidget(chips.last());
            layout->addSpacing(6);
        }
        const int natural = row->sizeHint().width();
        row->resize(row_width > 0 ? row_width : natural, row->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        int x = 0;
        for (StyleChip* chip : chips) {
            QCOMPARE(chip->width(), chip->sizeHint().width());
            QCOMPARE(chip->x(), x + 6);
            x = chip->geometry().right() + 1 + 6;
        }
        QCOMPARE(row->content()->width(), natural);
        QCOMPARE(row->minimumSizeHint().width(), 0);
    }
};

QTEST_MAIN(TestClipRow)
#include "test_clip_row.moc"
