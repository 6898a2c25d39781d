// Time from asking for the error box to the box on the screen and dismissed again, for long messages in one line
// and in short lines. The box shows the beginning of such a message and fills its details view only when asked;
// opening the details view is measured too.
#include "widgets/error_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Whole pieces are appended until `bytes` is reached, so the text can run slightly over. Both
// pieces are 18 characters: 1 MiB takes 58255 of them, 1048590 characters, and the reserve leaves
// room for that excess.
QString message(qsizetype bytes, bool one_line) {
    const QString piece = one_line ? QStringLiteral("upstream said no; ") : QStringLiteral("upstream said no.\n");
    QString text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

// Found by role, because QMessageBox gives its details button ActionRole; the first button with
// that role wins, and null means there is none.
QAbstractButton* details_button(QMessageBox& box) {
    const auto* buttons = box.findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::ActionRole) {
            return button;
        }
    }
    return nullptr;
}

void open_box(benchmark::State& state, qsizetype bytes, bool one_line, bool details) {
    const QString text = message(bytes, one_line);
    for (auto _ : state) {
        // Building the text is left out of the time; constructing the box is counted.
        const auto start = std::chrono::steady_clock::now();
        const auto box = stovrin::widgets::make_error_box(nullptr, QStringLiteral("Request Failed"), text);
        box->show();
        // show() returns before the window system has exposed the window, so this sleeps between
        // events until it has.
        while (box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QApplication::processEvents();
        // The click fills and opens the view; the event pass after it takes in the layout and
        // painting that it queued.
        if (details) {
            details_button(*box)->click();
            QApplication::processEvents();
        }
        // Taken before done(), so closing the box is not in the figure.
        const auto end = std::chrono::steady_clock::now();
        box->done(QMessageBox::Ok);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

constexpr qsizetype MIB = qsizetype(1) << 20;

} // namespace

BENCHMARK_CAPTURE(open_box, 1MiB_one_line, MIB, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_box, 8MiB_one_line, 8 * MIB, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_box, 1MiB_lines, MIB, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_box, 8MiB_lines, 8 * MIB, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(open_box, 1MiB_one_line_with_details, MIB, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The count is fixed at three instead of being chosen by the library from the measured time.
BENCHMARK_CAPTURE(open_box, 8MiB_one_line_with_details, 8 * MIB, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    // Comes first because widgets need it, and it removes Qt's own options from argv before the
    // benchmark library parses the rest.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
