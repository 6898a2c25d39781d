// The floor of start-up: a bare Qt Widgets window of the program's size that paints one colour, linking nothing
// but Qt Widgets, so that scripts/bench-startup measures what the program adds to what any Qt window costs.
// Usage: startup_floor [#rrggbb]
#include <QApplication>
#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

class Plain final : public QWidget {
public:
    explicit Plain(QColor colour) : _colour(colour) {}

protected:
    void paintEvent(QPaintEvent* event) override { QPainter(this).fillRect(event->rect(), _colour); }

private:
    QColor _colour;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    Plain window(QColor(args.size() > 1 ? args.at(1) : QStringLiteral("#0f0f14")));
    window.resize(1020, 820);
    window.show();
    return QApplication::exec();
}
