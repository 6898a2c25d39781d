#include "widgets/card.h"

#include "widgets/flat_style.h"
#include "widgets/theme.h"

#include <QPainter>

namespace stovrin::widgets {
namespace {

constexpr int LINE_WIDTH = 1;

} // namespace

Card::Card(QWidget* parent, QMargins padding) : QFrame(parent), _padding(padding) {
    // The frame draws no bevel of its own; paintEvent draws the line, which never takes a focus colour.
    setFrameStyle(QFrame::NoFrame);
    setLineWidth(0);
    setFocusPolicy(Qt::NoFocus);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, Theme::color(Theme::BG_CARD));
    setPalette(colours);
    setAutoFillBackground(true);

    setContentsMargins(padding + QMargins(LINE_WIDTH, LINE_WIDTH, LINE_WIDTH, LINE_WIDTH));
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw_frame_line(painter, rect(), Theme::color(Theme::BORDER));
}

} // namespace stovrin::widgets
