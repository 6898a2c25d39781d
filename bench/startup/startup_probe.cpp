// Starts either the program's window or a bare Qt window of the same size, and reports on standard output the
// moment its first frame has been painted, with the process's peak memory, then ends at once.
#include "app/app_main.h"
#include "app/stovrin_app.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

long peak_rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Reports once the first frame has been painted: child widgets paint in the same pass as the window (an opaque
// child may cover the window entirely, so the first paint of any widget counts), and the zero-delay report runs
// after that pass has been flushed.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* window) : QObject(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            QTimer::singleShot(0, this, [] {
                std::printf("painted %ld\n", peak_rss_kib());
                std::fflush(stdout);
                stovrin::exit_now(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _seen = false;
};

} // namespace

int main(int argc, char* argv[]) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    if (bare) {
        QApplication application(argc, argv);
        QWidget window;
        window.resize(1020, 820);
        new FirstPaint(&window);
        window.show();
        return QApplication::exec();
    }
    stovrin::exit_now(stovrin::run_app(argc, argv, [](stovrin::StovrinApp& app) { new FirstPaint(app.root); }));
}
