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
// file behind. A file that may not be written (its owner made it read-only, say, or it is another user's) is not
// replaced either, even where its folder would take a new file: its mode is its owner's word, and a replacement
// would take it back without a word. The mode of the file replaced, and of any other name of it, never changes.
// Returns an empty string on success, else the reason in a few words without the path: the system's text for the
// call that failed ("No space left on device" for a full disk, also where a write stopped part-way; "Permission
// denied" for a file that may not be written).
QString replace_regular_file(const QString& path, QByteArrayView bytes, NewFileMode mode);

// How many copies keep_regular_file finds room for: the name with ".bak", then with ".2.bak" and so on.
inline constexpr int KEPT_COPIES = 9;

// What keep_regular_file did.
struct KeptFile {
    // The copy that holds the file's bytes, made now or found from before; empty when there was nothing to keep, or
    // it could not be kept.
    QString copy;
    // Whether this call made the copy.
    bool made = false;
    // Whether the file is larger than the cap, and so was neither read nor copied.
    bool past_cap = false;
    // Why the file could not be kept, in a few words without the path: "larger than 1 MiB", the system's text, or
    // "every name up to .9.bak is taken". Empty when it is kept, or when there is nothing to keep (no regular file,
    // or an empty one, at `path`).
    QString error;
};

// Keeps the regular file at `path` beside it before something replaces it: a copy of its bytes as `path` + ".bak",
// or when another file has that name, the first free one of `path` + ".2.bak" to ".9.bak". A copy kept earlier is
// never written over, and one that holds the same bytes already (kept by a start whose save then failed) is the
// copy: a file is kept once, however often it is kept. A file larger than `cap` is not read, nor copied. The copy
// is a file of its own, readable and writable by its owner alone; the file kept, and every other name of it, stay
// as they were, mode included. Names that are links are taken, never followed. On failure nothing is left beside it.
KeptFile keep_regular_file(const QString& path, qint64 cap);

} // namespace stovrin::base
