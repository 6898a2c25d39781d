// A text through a text pane: the first four bytes choose the part of it that is selected and copied, the rest make
// the text (stovrin::test::pane_text), long lines that the layout cuts among the characters that Qt's plain text
// functions would change. Set whole, put in as a result and pasted, the pane gives the text back character for
// character, read whole, copied and in part, and counts its words as base::count_words counts the text's. The pane
// lives on Qt's offscreen platform: no display is needed.
#include "fuzz_check.h"
#include "support/pane_round_trip.h"
#include "widgets/prose_edit.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <sanitizer/lsan_interface.h>

namespace {

// Long enough for several lines cut at the layout's limits, short enough for many inputs a second.
constexpr qsizetype TEXT_CAP = 64 * 1024;

stovrin::widgets::ProseEdit* pane = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_pane_text";
    static char* argv[] = {name, nullptr};
    // The application, the pane and a first round trip of every piece are set up with LeakSanitizer disabled:
    // fontconfig leaks a little of what it reads at its start and for each font's first use (a fallback for U+6587,
    // one for the emoji), which is not this program's leak, and LeakSanitizer leaves alone what is allocated while it
    // is disabled. The inputs then find the fonts loaded.
    __lsan_disable();
    static QApplication application(argc, argv);
    using stovrin::widgets::Theme;
    static stovrin::widgets::ProseEdit edit(nullptr, {.font = &Theme::FONT_PROSE,
                                                      .text = Theme::FG,
                                                      .background = Theme::BG_CARD,
                                                      .lines = 8,
                                                      .pad_x = 14,
                                                      .pad_y = 10,
                                                      .ring = false,
                                                      .scrollbar = true});
    edit.resize(480, 320);
    pane = &edit;
    QByteArray every_piece;
    for (int piece = 0; piece < 32; ++piece) {
        every_piece += char(piece);
        every_piece += char(1);
    }
    stovrin::test::round_trip(edit, stovrin::test::pane_text(every_piece), 0, 0);
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return -1;
    }
    const QString text = stovrin::test::pane_text(QByteArrayView(data + 4, qsizetype(size - 4)), TEXT_CAP);
    const qsizetype length = text.size() + 1;
    const qsizetype from = (qsizetype(data[0]) << 8 | data[1]) % length;
    const qsizetype to = from + (qsizetype(data[2]) << 8 | data[3]) % (length - from);
    const QByteArray wrong = stovrin::test::round_trip(*pane, text, from, to).toUtf8();
    stovrin::fuzz::require(wrong.isEmpty(), std::string_view(wrong.constData(), std::size_t(wrong.size())));
    return 0;
}
