#include "app/review_document.h"

#include "review/review.h"
#include "review/review_text.h"
#include "widgets/soft_break_layout.h"
#include "widgets/theme.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <algorithm>

namespace stovrin {
namespace {

using review::Change;
using review::Choice;
using widgets::Theme;

// The most text one insertion puts in, and one edit of the document: the layout cuts what an edit changed when it
// ends, so that an edit of a bounded length keeps that work bounded too.
constexpr qsizetype LONGEST_INSERT = 16 * 1024;
constexpr qsizetype LONGEST_EDIT = 256 * 1024;

QTextCharFormat left_out(const char* colour) {
    QTextCharFormat format;
    format.setFontStrikeOut(true);
    format.setForeground(Theme::color(colour));
    return format;
}

QTextCharFormat kept_in(const char* colour, bool coloured_text) {
    QTextCharFormat format;
    format.setFontUnderline(true);
    format.setUnderlineColor(Theme::color(colour));
    if (coloured_text) {
        format.setForeground(Theme::color(colour));
    }
    return format;
}

// Where one insertion that starts at `from` ends, short of `end`: within LONGEST_INSERT, never between the halves of
// a surrogate pair, and right after a carriage return, which the document would otherwise take together with a line
// feed after it as one block break, so that the document would hold a character less than the text.
qsizetype insert_end(const QString& text, qsizetype from, qsizetype end) {
    qsizetype to = std::min(end, from + LONGEST_INSERT);
    if (to < end && text[to - 1].isHighSurrogate()) {
        --to;
    }
    const qsizetype cr = QStringView(text).sliced(from, to - from).indexOf(u'\r');
    return cr >= 0 ? from + cr + 1 : to;
}

} // namespace

ReviewDocument::ReviewDocument() = default;
ReviewDocument::~ReviewDocument() = default;

QTextCharFormat removed_format(Choice choice) {
    switch (choice) {
    case Choice::Open:
        return left_out(Theme::ERROR_MUTED);
    case Choice::Taken:
        return left_out(Theme::FG_DIM);
    case Choice::Left:
        return kept_in(Theme::FG_DIM, false);
    }
    return {};
}

QTextCharFormat added_format(Choice choice) {
    switch (choice) {
    case Choice::Open:
        return kept_in(Theme::ACCENT, true);
    case Choice::Taken:
        return kept_in(Theme::FG_DIM, false);
    case Choice::Left:
        return left_out(Theme::FG_DIM);
    }
    return {};
}

std::shared_ptr<ReviewDocument> make_review_document(const review::ReviewText& text, const PaneLook& look,
                                                     QThread* gui) {
    auto made = std::make_shared<ReviewDocument>();
    made->document = std::make_unique<QTextDocument>();
    QTextDocument* document = made->document.get();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(look.font);
    document->setDefaultTextOption(look.option);
    document->setDocumentMargin(look.margin);
    auto* layout = new widgets::SoftBreakLayout(document);
    layout->set_laying_out(false);
    document->setDocumentLayout(layout);

    const QTextCharFormat shared;
    const QTextCharFormat removed = removed_format(Choice::Open);
    const QTextCharFormat added = added_format(Choice::Open);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    qsizetype edited = 0;
    qsizetype at = 0;
    const auto put = [&](qsizetype end, const QTextCharFormat& format) {
        while (at < end) {
            const qsizetype to = insert_end(text.text, at, end);
            cursor.insertText(text.text.sliced(at, to - at), format);
            edited += to - at;
            at = to;
            if (edited >= LONGEST_EDIT) {
                cursor.endEditBlock();
                cursor.beginEditBlock();
                edited = 0;
            }
        }
    };
    for (const Change& change : text.changes) {
        put(change.at, shared);
        put(change.added_at(), removed);
        put(change.end(), added);
    }
    put(text.text.size(), shared);
    cursor.endEditBlock();

    for (QTextBlock block = document->firstBlock().next(); block.isValid(); block = block.next()) {
        if (widgets::SoftBreakLayout::after_soft_break(block)) {
            made->soft_breaks.push_back(block.position() - 1 - static_cast<qsizetype>(made->soft_breaks.size()));
        }
    }
    document->moveToThread(gui);
    return made;
}

} // namespace stovrin
