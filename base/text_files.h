#pragma once

#include <QString>

#include <optional>

namespace stovrin::base {

// The file-type filters shared by the open and the save dialog.
inline constexpr const char* TEXT_FILE_FILTERS = "Text files (*.txt);;Markdown (*.md);;All files (*.*)";

// The outcome of a load: the text, or no text and why.
struct TextFileResult {
    std::optional<QString> text;
    // A one-line message that names the file, for standard error.
    QString error;
    // The reason alone, in a few words without the path, for the window.
    QString reason;
};

// The outcome of a save: on failure the same two texts as a load's, both empty on success.
struct TextFileWriteResult {
    QString error;
    QString reason;
};

// The largest file that a load takes.
inline constexpr qint64 TEXT_FILE_CAP = 64 * 1024 * 1024;

// Reads a whole file as strict UTF-8. A leading byte-order mark stays in the text as U+FEFF; CR LF and lone CR
// become LF. Only a regular file of at most TEXT_FILE_CAP bytes is read, without waiting on a named pipe (see
// read_regular_file); one that cannot be read, or that does not fit in memory, is a failure.
TextFileResult read_text_file(const QString& path);

// Replaces `path` atomically with `text` as UTF-8 without a byte-order mark, each LF written as the platform's
// line end; nothing is added at the end (see replace_regular_file). A failure leaves the previous file as it was,
// and its reason is the system's text for the call that failed ("No space left on device").
TextFileWriteResult write_text_file(const QString& path, const QString& text);

} // namespace stovrin::base
