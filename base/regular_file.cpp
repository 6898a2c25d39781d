#include "base/regular_file.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <new>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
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

// Copies the regular file open as `from` into a new file `to`, its owner's alone, synced to the disk. False when a
// step fails, with the errno kept (EEXIST when `to` is taken) and nothing left at `to` but what was there before.
bool copy_into_new(int from, const QByteArray& to) {
    struct stat info {};
    if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    // The mask of the process may have taken bits away from the mode asked for.
    int error = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    char buffer[64 * 1024];
    while (error == 0) {
        const ssize_t read = ::read(from, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            error = read < 0 ? errno : 0;
            break;
        }
        error = write_all(fd, buffer, static_cast<std::size_t>(read));
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(to.constData());
        errno = error;
    }
    return error == 0;
}
#endif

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

bool keep_regular_file(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return true;
    }
    for (int number = 1; number <= KEPT_COPIES; ++number) {
        const QByteArray copy = QFile::encodeName(kept_name(path, number));
        struct stat held {};
        if (::lstat(copy.constData(), &held) == 0) {
            if (S_ISREG(held.st_mode) && held.st_dev == info.st_dev && held.st_ino == info.st_ino) {
                return true;
            }
            continue;
        }
        if (errno != ENOENT) {
            return false;
        }
        // A second name for the file costs nothing whatever its size, and needs no leave to read it; the
        // replacement then takes the first name away from it. Until then the narrower mode holds under both names.
        if (::linkat(AT_FDCWD, name.constData(), AT_FDCWD, copy.constData(), AT_SYMLINK_FOLLOW) == 0) {
            if (::chmod(copy.constData(), S_IRUSR | S_IWUSR) == 0) {
                return true;
            }
            ::unlink(copy.constData());
        } else if (errno == EEXIST) {
            continue;
        }
        // No second name to be had (a file on another disk, behind a link, or a file system without them, or a
        // file of another owner): the bytes are copied.
        const int from = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (from < 0) {
            return false;
        }
        const bool copied = copy_into_new(from, copy);
        const int error = errno;
        ::close(from);
        if (copied) {
            return true;
        }
        if (error != EEXIST) {
            return false;
        }
    }
    return false;
#else
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        return true;
    }
    for (int number = 1; number <= KEPT_COPIES; ++number) {
        const QString copy = kept_name(path, number);
        if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()) {
            continue;
        }
        if (QFile::copy(path, copy) && QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return true;
        }
        QFile::remove(copy);
        return false;
    }
    return false;
#endif
}

} // namespace stovrin::base
