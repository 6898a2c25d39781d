#include "base/text_files.h"

#include "base/regular_file.h"

#include <QDir>
#include <QStringDecoder>

#include <new>

namespace stovrin::base {
namespace {

// The caller prints the message as one line on standard error, so control characters (a file name may hold a line
// break) are replaced.
QString failure(QStringView action, const QString& path, const QString& reason) {
    QString message = QStringLiteral("%1 %2: %3").arg(action, QDir::toNativeSeparators(path), reason);
    for (QChar& c : message) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = u'?';
        }
    }
    return message;
}

TextFileResult load_failure(const QString& path, const QString& reason) {
    return {std::nullopt, failure(u"Cannot load", path, reason), reason};
}

} // namespace

TextFileResult read_text_file(const QString& path) {
    FileBytes read = read_regular_file(path, TEXT_FILE_CAP);
    if (!read.bytes) {
        return load_failure(path, read.error);
    }
    try {
        // Stateless makes a sequence cut off at the end an error too, instead of input held back for a next call.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        QString text = decoder.decode(*read.bytes);
        if (decoder.hasError()) {
            return load_failure(path, QStringLiteral("not valid UTF-8 text"));
        }
        read.bytes.reset();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        return {std::move(text), {}, {}};
    } catch (const std::bad_alloc&) {
        // The text takes twice the bytes of the file; the unsaved text in the window matters more than the load.
        return load_failure(path, QStringLiteral("not enough memory"));
    }
}

TextFileWriteResult write_text_file(const QString& path, const QString& text) {
#ifdef Q_OS_WIN
    const QByteArray bytes = QString(text).replace(u'\n', QStringLiteral("\r\n")).toUtf8();
#else
    const QByteArray bytes = text.toUtf8();
#endif
    if (QString reason = replace_regular_file(path, bytes, NewFileMode::Kept); !reason.isEmpty()) {
        return {failure(u"Cannot save", path, reason), std::move(reason)};
    }
    return {};
}

} // namespace stovrin::base
