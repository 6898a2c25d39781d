#include "base/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <new>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace stovrin::base {
namespace {

constexpr qint64 MIB = 1024 * 1024;
// The first step of a buffer that has to grow past the size the system gave.
constexpr qint64 GROWTH_STEP = 64 * 1024;

QString larger_than(qint64 cap) {
    return cap >= MIB && cap % MIB == 0 ? QStringLiteral("larger than %1 MiB").arg(cap / MIB)
                                        : QStringLiteral("larger than %1 bytes").arg(cap);
}

// Opens `file` on `path` for reading when it is a regular file, and sets `size` to the size the system gives;
// returns the reason when it does not.
QString open_regular(QFile& file, const QString& path, qint64& size) {
#ifdef Q_OS_UNIX
    // Without O_NONBLOCK a named pipe would hold open() until a writer came. What was opened is known only from
    // the descriptor: the path may name something else by the time a check on it would be done.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO), nor a folder or device that is not readable; the kind is the
        // better reason.
        const int error = errno;
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return QStringLiteral("not a regular file");
        }
        return qt_error_string(error);
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return qt_error_string(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("not a regular file");
    }
    size = info.st_size;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        return QStringLiteral("not a regular file");
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    size = file.size();
#endif
    return {};
}

QString kept_name(const QString& path, int number) {
    return number == 1 ? path + QStringLiteral(".bak") : path + QStringLiteral(".%1.bak").arg(number);
}

#ifdef Q_OS_UNIX
// Writes all of `size` bytes to `fd`; 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing and reports nothing would be asked again for ever.
            return written < 0 ? errno : EIO;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}
#endif

// Writes `bytes` into a new file `to`, its owner's alone, synced to the disk. Returns the reason when a step fails,
// with `taken` set when something has that name already, and then nothing is left at `to` but what was there.
QString write_into_new(const QString& to, const QByteArray& bytes, bool& taken) {
    taken = false;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(to);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        taken = errno == EEXIST;
        return qt_error_string(errno);
    }
    // The mask of the process may have taken bits away from the mode asked for.
    int error = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    if (error == 0) {
        error = write_all(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(name.constData());
        return qt_error_string(error);
    }
    return {};
#else
    QFile file(to);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        taken = QFileInfo::exists(to) || QFileInfo(to).isSymLink();
        return file.errorString();
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        return reason;
    }
    return {};
#endif
}

// Why the file at `path`, through links, may not be written; nothing when it may be, or when no regular file is
// there. Its mode counts even where the process could write it all the same, as root can.
QString not_writable(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return qt_error_string(EACCES);
    }
    if (::access(name.constData(), W_OK) != 0) {
        return qt_error_string(errno);
    }
    return {};
#else
    const QFileInfo info(path);
    return info.isFile() && !info.isWritable() ? QStringLiteral("Permission denied") : QString();
#endif
}

} // namespace

FileBytes read_regular_file(const QString& path, qint64 cap) {
    try {
        QFile file;
        qint64 size = 0;
        if (QString error = open_regular(file, path, size); !error.isEmpty()) {
            return {std::nullopt, std::move(error)};
        }
        if (size > cap) {
            return {std::nullopt, larger_than(cap)};
        }
        // One byte past the size given: the read must see the end of the file to know that there is no more.
        const qint64 limit = cap + 1;
        QByteArray bytes(std::min(size + 1, limit), Qt::Uninitialized);
        qint64 filled = 0;
        while (filled < limit) {
            if (filled == bytes.size()) {
                bytes.resize(std::min(limit, std::max(filled * 2, GROWTH_STEP)));
            }
            const qint64 read = file.read(bytes.data() + filled, bytes.size() - filled);
            if (read < 0) {
                return {std::nullopt, file.errorString()};
            }
            if (read == 0) {
                break;
            }
            filled += read;
        }
        if (filled > cap) {
            return {std::nullopt, larger_than(cap)};
        }
        bytes.truncate(filled);
        return {std::move(bytes), {}};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, QStringLiteral("not enough memory")};
    }
}

QString replace_regular_file(const QString& path, QByteArrayView bytes, NewFileMode mode) {
    if (QString reason = not_writable(path); !reason.isEmpty()) {
        return reason;
    }
    // QSaveFile follows a link to the file it names, and writes the new file beside that one; the mode it is given
    // is the new file's alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    if (mode == NewFileMode::OwnerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
#ifdef Q_OS_UNIX
    // QSaveFile's own write gives no reason for a write that stops part-way (as on a full disk), and its commit goes
    // on past a sync that fails; so the bytes are written and synced here, on its descriptor, where errno says why.
    int error = write_all(file.handle(), bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (error == 0 && ::fsync(file.handle()) != 0) {
        error = errno;
    }
    if (error != 0) {
        file.cancelWriting();
        return qt_error_string(error);
    }
#else
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
#endif
    if (!file.commit()) {
        return file.errorString();
    }
    return {};
}

KeptFile keep_regular_file(const QString& path, qint64 cap) {
    KeptFile kept;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        return kept;
    }
    // A copy of the bytes, never another name of the file: a second name shares the mode, and the copy's narrower
    // one would reach the file and every other name it has.
    FileBytes read = read_regular_file(path, cap);
    if (!read.bytes) {
        kept.past_cap = read.error == larger_than(cap);
        kept.error = std::move(read.error);
        return kept;
    }
    const QByteArray& bytes = *read.bytes;
    if (bytes.isEmpty()) {
        return kept;
    }
    for (int number = 1; number <= KEPT_COPIES; ++number) {
        const QString copy = kept_name(path, number);
        const QFileInfo held(copy);
        if (held.isSymLink() || held.exists()) {
            // No file larger than the cap is ever kept, so an earlier copy of the same bytes is read within it.
            if (!held.isSymLink() && held.isFile() && held.size() == bytes.size()) {
                const FileBytes earlier = read_regular_file(copy, cap);
                if (earlier.bytes && *earlier.bytes == bytes) {
                    kept.copy = copy;
                    return kept;
                }
            }
            continue;
        }
        bool taken = false;
        QString error = write_into_new(copy, bytes, taken);
        if (error.isEmpty()) {
            kept.copy = copy;
            kept.made = true;
            return kept;
        }
        if (!taken) {
            kept.error = std::move(error);
            return kept;
        }
    }
    kept.error = QStringLiteral("every name up to .%1.bak is taken").arg(KEPT_COPIES);
    return kept;
}

} // namespace stovrin::base
