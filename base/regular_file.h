#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace stovrin::base {

// The bytes of a whole file, or no bytes and the reason in a few words (without the path).
struct FileBytes {
    std::optional<QByteArray> bytes;
    QString error;
};

// Reads the whole of `path` when it is a regular file of at most `cap` bytes, and never waits for anything but the
// disk. A named pipe (opened without waiting for a writer), a device, a folder or a socket is refused as "not a
// regular file"; a larger file as "larger than N MiB" (or "larger than N bytes" for a cap that is not a whole number
// of MiB). At most cap + 1 bytes are read whatever size the system gives, so a file that grows while it is read,
// or whose size is misstated (as under /proc), is bounded as well. Memory that cannot be had is reported as "not
// enough memory" instead of thrown; an open or read error by the system's text for it.
FileBytes read_regular_file(const QString& path, qint64 cap);

// The mode that replace_regular_file gives the new file.
enum class NewFileMode {
    // That of the file it replaces, or the usual one for a new file.
    Kept,
    // Readable and writable by its owner alone, whatever the file it replaces allowed.
    OwnerOnly,
};

// Replaces `path` as a whole with `bytes`. They go to a new file beside it, which is synced to the disk and renamed
// over it only once every byte is there, so that a failure at any step leaves the previous file as it was and no new
// file behind. Returns an empty string on success, else the reason in a few words without the path: the system's
// text for the call that failed ("No space left on device" for a full disk, also where a write stopped part-way).
QString replace_regular_file(const QString& path, QByteArrayView bytes, NewFileMode mode);

// How many copies keep_regular_file finds room for: the name with ".bak", then with ".2.bak" and so on.
inline constexpr int KEPT_COPIES = 9;

// Keeps the regular file at `path` beside it before something replaces it, as `path` + ".bak", or when another
// file has that name, the first free one of `path` + ".2.bak" to ".9.bak": a copy kept earlier is never written
// over. A name that holds this very file already (kept by a replacement that then failed) keeps it. The copy is
// readable and writable by its owner alone. Returns true when the file is kept, or when there is nothing to keep
// (no regular file, or an empty one, at `path`); false when it could not be kept, and then nothing is left beside it.
bool keep_regular_file(const QString& path);

} // namespace stovrin::base
