/*
 * Overrides how a height change is divided: the sizes read before the base class handles the
 * resize give the ratios, and setSizes applies them to the total found afterwards.
 */
#include "widgets/proportional_splitter.h"

#include "widgets/theme.h"

#include <QResizeEvent>

#include <numeric>

namespace stovrin::widgets {

ProportionalSplitter::ProportionalSplitter(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    setHandleWidth(8);
    setOpaqueResize(true);
    setChildrenCollapsible(false);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QSplitter { background: %1; border: none; } QSplitter::handle { background: %1; }")
                      .arg(QLatin1String(Theme::BG)));
}

void ProportionalSplitter::resizeEvent(QResizeEvent* event) {
    const QList<int> before = sizes();
    const int old_total = std::accumulate(before.begin(), before.end(), 0);
    QSplitter::resizeEvent(event);
    // Without earlier sizes there is no ratio to keep and the division below would be by zero.
    if (old_total <= 0 || event->oldSize().height() <= 0 || event->oldSize().height() == event->size().height()) {
        return;
    }
    const QList<int> after = sizes();
    const int new_total = std::accumulate(after.begin(), after.end(), 0);
    QList<int> scaled;
    int given = 0;
    for (int i = 0; i < before.size(); ++i) {
        // Shares round down and the last part takes the remainder, so the sum stays exact: 100 and
        // 200 at a new total of 400 become 133 and 267.
        const int share =
            i + 1 == before.size() ? new_total - given : static_cast<int>(qint64(before[i]) * new_total / old_total);
        scaled.append(share);
        given += share;
    }
    setSizes(scaled);
}

} // namespace stovrin::widgets
