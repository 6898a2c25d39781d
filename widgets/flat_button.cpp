#include "widgets/flat_button.h"

#include "widgets/glyph_text.h"
#include "widgets/key_hint.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAction>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTextLayout>

#include <array>
#include <utility>

namespace stovrin::widgets {
namespace {

constexpr qreal CORNER_RADIUS = 8;
constexpr int SHAPE_MARGIN = 2;

// The colour that shows behind the button: the parent's background colour when the parent, or an ancestor
// whose palette it inherits, fills its background or has a background colour set; else the window's colour.
QColor background_of(const QWidget* parent) {
    for (const QWidget* w = parent; w != nullptr; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->palette().isBrushSet(QPalette::Active, QPalette::Window)) {
            return parent->palette().color(QPalette::Window);
        }
    }
    return Theme::color(Theme::BG);
}

// The label on one line, its glyph runs set in the emoji family at the words' size.
std::shared_ptr<QTextLayout> shape_label(const QString& label, const QFont& text_font, const QPaintDevice* device) {
    auto layout = std::make_shared<QTextLayout>(label, text_font, device);
    QList<QTextLayout::FormatRange> formats;
    qsizetype start = 0;
    for (const GlyphRun& run : split_glyph_runs(label)) {
        if (run.glyph) {
            QTextLayout::FormatRange range{int(start), int(run.text.size()), {}};
            range.format.setFont(glyph_font(text_font));
            formats.append(range);
        }
        start += run.text.size();
    }
    layout->setFormats(formats);
    // Keeps the shaped glyphs for drawing, which would otherwise shape the label again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    return layout;
}

} // namespace

FlatButton::FlatButton(QWidget* parent, const QString& text, std::function<void()> command, bool accent, int width,
                       int height, const QString& icon_text)
    : FlatButton(parent, text, std::move(command),
                 {.accent = accent, .width = width, .height = height, .icon_text = icon_text}) {}

FlatButton::FlatButton(QWidget* parent, const QString& text, std::function<void()> command, const Options& options)
    : QWidget(parent), command(std::move(command)), accent(options.accent), _requested(options.width, options.height),
      _surface(background_of(parent)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(_requested);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    bg_normal = Theme::color(accent ? Theme::ACCENT : Theme::BG_CARD);
    bg_hover = Theme::color(accent ? Theme::ACCENT_DIM : Theme::BG_HOVER);
    fg_color = Theme::color(accent ? Theme::BG : Theme::FG);
    _bg = bg_normal;
    _draw(text, options.icon_text);
}

FlatButton::FlatButton(QWidget* parent, QAction* action, const Options& options)
    : FlatButton(parent, action->iconText(), {}, options) {
    set_action(action);
}

void FlatButton::press() {
    if (_disabled) {
        return;
    }
    if (_action.get() != nullptr) {
        _action.trigger();
    } else if (command) {
        command();
    }
}

void FlatButton::set_action(QAction* action) {
    _action.set(action);
}

void FlatButton::set_stop_action(QAction* stop) {
    _stop.set(stop);
}

void FlatButton::_follow_action() {
    if (const QAction* action = _action.get(); action != nullptr) {
        if (action->iconText() != _text) {
            _draw(action->iconText(), _icon);
        }
        if (action->isEnabled() == _disabled) {
            set_disabled(!action->isEnabled());
        }
    }
    _update_tooltip();
}

void FlatButton::_update_tooltip() {
    QString tip = _action.tooltip();
    if (const QKeySequence stop = _stop.key(); !tip.isEmpty() && !stop.isEmpty()) {
        tip += QStringLiteral("; %1 stops it").arg(key_text(stop));
    }
    if (tip != toolTip()) {
        setToolTip(tip);
    }
}

void FlatButton::set_disabled(bool disabled) {
    const bool changed = disabled != _disabled;
    _disabled = disabled;
    if (disabled) {
        _bg = Theme::color(Theme::BORDER);
        fg_color = Theme::color(Theme::FG_DIM);
    } else {
        // The resting colour even with the pointer still over the button: hover shows again on the next entry.
        _bg = bg_normal;
        fg_color = Theme::color(accent ? Theme::BG : Theme::FG);
    }
    _draw(_text, _icon);
    // Assistive technology keeps the states it was told about until it hears of a change.
    if (changed) {
        QAccessible::State states;
        states.disabled = true;
        QAccessibleStateChangeEvent event(this, states);
        QAccessible::updateAccessibility(&event);
    }
}

void FlatButton::_draw(const QString& text, const QString& icon) {
    _text = text;
    _icon = icon;
    setAccessibleName(text);
    update();
}

QPainterPath FlatButton::_round_rect(qreal x1, qreal y1, qreal x2, qreal y2, qreal r) {
    // Five points a row, in the order in which the spline visits them.
    // clang-format off
    const std::array<QPointF, 20> points{{
        {x1 + r, y1}, {x1 + r, y1}, {x2 - r, y1}, {x2 - r, y1}, {x2, y1},
        {x2, y1 + r}, {x2, y1 + r}, {x2, y2 - r}, {x2, y2 - r}, {x2, y2},
        {x2 - r, y2}, {x2 - r, y2}, {x1 + r, y2}, {x1 + r, y2}, {x1, y2},
        {x1, y2 - r}, {x1, y2 - r}, {x1, y1 + r}, {x1, y1 + r}, {x1, y1},
    }};
    // clang-format on
    const auto mid = [](QPointF a, QPointF b) { return (a + b) / 2; };
    const std::size_t n = points.size();

    // Each point is the control point of one parabola from the middle of the edge before it to the middle of
    // the edge after it. At a doubled point one end of the parabola is its control point, which makes it a
    // straight line; it is drawn as one, since Qt strokes such a degenerate curve unevenly.
    QPainterPath path;
    path.moveTo(mid(points[n - 1], points[0]));
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF start = path.currentPosition();
        const QPointF end = mid(points[i], points[(i + 1) % n]);
        if (points[i] == start || points[i] == end) {
            path.lineTo(end);
        } else {
            path.quadTo(points[i], end);
        }
    }
    path.closeSubpath();
    return path;
}

QString FlatButton::compose_label(const QString& text, const QString& icon) {
    return icon.isEmpty() ? text : icon + QStringLiteral("  ") + text;
}

QFont FlatButton::label_font() const {
    QFont font = Theme::FONT.font();
    font.setBold(accent);
    return font;
}

QSize FlatButton::sizeHint() const {
    return _requested;
}

QSize FlatButton::minimumSizeHint() const {
    return _requested;
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), _surface);

    // The shape keeps the requested size in the top-left corner even when a layout stretches the surface.
    const int w = _requested.width();
    const int h = _requested.height();
    const QPainterPath shape =
        _round_rect(SHAPE_MARGIN, SHAPE_MARGIN, w - SHAPE_MARGIN, h - SHAPE_MARGIN, CORNER_RADIUS);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (accent) {
        painter.fillPath(shape, _bg);
    } else {
        // Half a pixel over puts the 1-px outline on whole pixels. The outline is filled as a stroke outline
        // rather than drawn with a pen: Qt draws 1-px pens segment by segment, which leaves faint seams.
        painter.translate(0.5, 0.5);
        painter.fillPath(shape, _bg);
        QPainterPathStroker stroker;
        stroker.setWidth(1);
        stroker.setJoinStyle(Qt::MiterJoin);
        painter.fillPath(stroker.createStroke(shape), Theme::color(Theme::BORDER));
    }
    painter.restore();

    _paint_label(painter, w / 2, h / 2);
}

void FlatButton::_paint_label(QPainter& painter, int cx, int cy) const {
    const QFont text_font = label_font();
    const QString label = compose_label(_text, _icon);
    if (_measured.label != label || _measured.text_font != text_font || _measured.dpi != logicalDpiY()) {
        _measured = {label, text_font, logicalDpiY(), shape_label(label, text_font, this)};
    }
    const QTextLine line = _measured.layout->lineAt(0);

    // Glyphs stand on the words' baseline, as they would in a line of text; the line is centred on (cx, cy).
    const QFontMetricsF text_metrics(text_font, this);
    const qreal baseline = cy - (text_metrics.ascent() + text_metrics.descent()) / 2 + text_metrics.ascent();
    painter.save();
    painter.setPen(fg_color);
    _measured.layout->draw(&painter, QPointF(cx - line.naturalTextWidth() / 2, baseline - line.ascent()));
    painter.restore();
}

void FlatButton::enterEvent(QEnterEvent* event) {
    _on_enter(event);
    QWidget::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event) {
    _on_leave(event);
    QWidget::leaveEvent(event);
}

void FlatButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _on_click(event);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FlatButton::_on_enter(QEnterEvent*) {
    if (!_disabled) {
        _bg = bg_hover;
        _draw(_text, _icon);
    }
}

void FlatButton::_on_leave(QEvent*) {
    if (!_disabled) {
        _bg = bg_normal;
        _draw(_text, _icon);
    }
}

void FlatButton::_on_click(QMouseEvent*) {
    press();
}

} // namespace stovrin::widgets
