#include "widgets/error_box.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTextBoundaryFinder>
#include <QTextEdit>

namespace stovrin::widgets {
namespace {

const QChar ELLIPSIS(0x2026);

// The last boundary between two user-perceived characters at or before `at`. Only the text around `at` is looked
// at, so that a cut near the start of a message of megabytes costs next to nothing.
qsizetype character_boundary_before(const QString& text, qsizetype at) {
    if (at >= text.size()) {
        return text.size();
    }
    const QString around = text.left(at + 32);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
    finder.setPosition(at);
    if (finder.isAtBoundary()) {
        return at;
    }
    const qsizetype before = finder.toPreviousBoundary();
    return before > 0 ? before : 0;
}

// Where the box's own text ends: before the first limit that the message reaches, or -1 if it reaches none.
qsizetype shown_end(const QString& message) {
    qsizetype lines = 1;
    const qsizetype scan = std::min(message.size(), ERROR_BOX_SHOWN_CHARS + 1);
    for (qsizetype i = 0; i < scan; ++i) {
        if (message[i] == u'\n' && ++lines > ERROR_BOX_SHOWN_LINES) {
            return i;
        }
    }
    return message.size() > ERROR_BOX_SHOWN_CHARS ? ERROR_BOX_SHOWN_CHARS : -1;
}

} // namespace

QString error_box_text(const QString& message) {
    const qsizetype end = shown_end(message);
    if (end < 0) {
        return message;
    }
    return message.left(character_boundary_before(message, end)) + ELLIPSIS;
}

QString error_box_details(const QString& message) {
    QString out;
    out.reserve(message.size() + message.size() / ERROR_BOX_DETAIL_LINE_CHARS + 1);
    qsizetype line_start = 0;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message[i];
        if (c == u'\n') {
            line_start = i + 1;
        } else if (i - line_start >= ERROR_BOX_DETAIL_LINE_CHARS && !c.isLowSurrogate()) {
            out += u'\n';
            line_start = i;
        }
        out += c;
    }
    return out;
}

std::unique_ptr<QMessageBox> make_error_box(QWidget* parent, const QString& title, const QString& message) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    const QString shown = error_box_text(message);
    box->setText(shown);
    if (shown == message) {
        return box;
    }
    // The details view holds a place until it is first opened; filling it with megabytes up front would hold
    // the box back for seconds.
    box->setDetailedText(QStringLiteral(" "));
    auto* view = box->findChild<QTextEdit*>();
    const auto* buttons = box->findChild<QDialogButtonBox*>();
    QAbstractButton* details = nullptr;
    if (buttons != nullptr) {
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::ActionRole) {
                details = button;
            }
        }
    }
    if (view == nullptr || details == nullptr) {
        box->setDetailedText(error_box_details(message));
        return box;
    }
    QObject::connect(details, &QAbstractButton::clicked, view, [view, message, filled = false]() mutable {
        if (!filled) {
            filled = true;
            view->setPlainText(error_box_details(message));
        }
    });
    return box;
}

void show_error_box(QWidget* parent, const QString& title, const QString& message) {
    make_error_box(parent, title, message)->exec();
}

} // namespace stovrin::widgets
