#pragma once

// The round trip of a text through a text pane, shared by the pane's tests and its fuzz target: what a pane is given,
// however it comes in, is what it gives back, however it is read, character for character.

#include "base/word_count.h"
#include "widgets/prose_edit.h"
#include "widgets/soft_break_layout.h"
#include "widgets/word_counter.h"

#include <QApplication>
#include <QByteArrayView>
#include <QClipboard>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <limits>

namespace stovrin::test {

// A text made of `bytes`, each byte a piece of it: the characters that Qt's plain text functions change (U+00A0,
// U+2028, U+2029, the noncharacters U+FDD0 and U+FDD1, CR, LF, CR LF) among other noncharacters, letters, spaces,
// combining marks and surrogate pairs; and a few bytes that start a line longer than the layout's limits, which it
// cuts with soft breaks (an unbroken run, a run of words joined by no-break spaces, a line of words), whose length
// the next byte sets. The text ends once it has reached `cap` characters.
inline QString pane_text(QByteArrayView bytes, qsizetype cap = std::numeric_limits<qsizetype>::max()) {
    static const std::array<QStringView, 24> PIECES = {
        u"a",      u"word",   u" ",      u"\t",     u"\u00A0",     u"\u2028", u"\u2029", u"\uFDD0",
        u"\uFDD1", u"\uFFFE", u"\uFFFF", u"\r",     u"\n",         u"\r\n",   u"\u00E9", u"e\u0301",
        u"-",      u"\u6587", u"\u0000", u"\uFFFD", u"\U0001F600", u"\u200B", u"\u202F", u"\u3000",
    };
    constexpr qsizetype STEP = 48; // a length byte of 255 makes a line of about 12,000 characters beyond the limit
    QString text;
    for (qsizetype at = 0; at < bytes.size() && text.size() < cap; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const qsizetype piece = byte % 32;
        if (piece < qsizetype(PIECES.size())) {
            text += PIECES[std::size_t(piece)];
            continue;
        }
        const qsizetype extra = at + 1 < bytes.size() ? static_cast<unsigned char>(bytes[++at]) * STEP : 0;
        switch (piece % 4) {
        case 0:
            text += QString(widgets::SoftBreakLayout::RUN_LIMIT + extra, u'x');
            break;
        case 1:
            text += QStringLiteral("mot\u00A0").repeated((widgets::SoftBreakLayout::RUN_LIMIT + extra) / 4);
            break;
        case 2:
            text += QStringLiteral("the line goes on ").repeated((widgets::SoftBreakLayout::BLOCK_LIMIT + extra) / 17);
            break;
        default:
            text += QStringLiteral("\u00E9\u2028").repeated((widgets::SoftBreakLayout::RUN_LIMIT + extra) / 2);
            break;
        }
    }
    return text;
}

// An offset into `text` that is not inside a CR LF, at or after `offset`.
inline qsizetype offset_outside_crlf(const QString& text, qsizetype offset) {
    return offset > 0 && offset < text.size() && text[offset - 1] == u'\r' && text[offset] == u'\n' ? offset + 1
                                                                                                    : offset;
}

// Puts `text` into `pane` each way the window does (set whole, as a result in one edit that Undo reverses, pasted)
// and reads it back each way (the text, a copy of the whole and of the part from `from` to `to`, the offsets of that
// part, the word count); returns what went wrong, or an empty string.
inline QString round_trip(widgets::ProseEdit& pane, const QString& text, qsizetype from, qsizetype to) {
    using widgets::SoftBreakLayout;
    QTextDocument& document = *pane.document();
    widgets::WordCounter counter(&document);
    const qsizetype words = base::count_words(text);
    const auto check = [&](const char* way) -> QString {
        if (pane.text() != text) {
            return QStringLiteral("%1: the text differs").arg(QLatin1String(way));
        }
        if (counter.count() != words) {
            return QStringLiteral("%1: %2 words counted, %3 in the text")
                .arg(QLatin1String(way))
                .arg(counter.count())
                .arg(words);
        }
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.length() - 1 > SoftBreakLayout::BLOCK_LIMIT) {
                return QStringLiteral("%1: block %2 holds %3 characters")
                    .arg(QLatin1String(way))
                    .arg(block.blockNumber())
                    .arg(block.length() - 1);
            }
        }
        return {};
    };

    pane.set_text(text);
    if (QString wrong = check("set"); !wrong.isEmpty()) {
        return wrong;
    }
    QClipboard* clipboard = QApplication::clipboard();
    pane.selectAll();
    pane.copy();
    if (!text.isEmpty() && clipboard->text() != text) {
        return QStringLiteral("the copy of the whole text differs");
    }
    if (SoftBreakLayout::offset_at(document, document.characterCount() - 1) != text.size()) {
        return QStringLiteral("the text's length as offsets differs");
    }
    from = offset_outside_crlf(text, std::clamp(from, qsizetype(0), qsizetype(text.size())));
    to = offset_outside_crlf(text, std::clamp(to, from, qsizetype(text.size())));
    QTextCursor part(&document);
    part.setPosition(SoftBreakLayout::position_at(document, from));
    part.setPosition(SoftBreakLayout::position_at(document, to), QTextCursor::KeepAnchor);
    if (SoftBreakLayout::offset_at(document, part.anchor()) != from ||
        SoftBreakLayout::offset_at(document, part.position()) != to) {
        return QStringLiteral("the offsets %1 and %2 do not come back from their positions").arg(from).arg(to);
    }
    pane.setTextCursor(part);
    if (pane.selected_text() != text.mid(from, to - from)) {
        return QStringLiteral("the selection from %1 to %2 differs").arg(from).arg(to);
    }

    const QString earlier = QStringLiteral("earlier\u00A0text\r\n");
    pane.replace_text(earlier);
    pane.replace_text(text);
    if (QString wrong = check("as a result"); !wrong.isEmpty()) {
        return wrong;
    }
    pane.undo();
    if (pane.text() != earlier) {
        return QStringLiteral("undo of the result does not bring back the text before");
    }
    pane.redo();
    if (QString wrong = check("as a result again"); !wrong.isEmpty()) {
        return wrong;
    }

    if (!text.isEmpty()) {
        pane.set_text(QString());
        clipboard->setText(text);
        pane.paste();
        if (QString wrong = check("pasted"); !wrong.isEmpty()) {
            return wrong;
        }
    }
    return {};
}

} // namespace stovrin::test
