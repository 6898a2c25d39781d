#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace stovrin::test {

// A small file system of its own at `at`, unmounted when it goes: a disk that fills up after `size` bytes ("64k"),
// or another disk than the one of the folder around it. Mounting needs root (CAP_SYS_ADMIN); where it is refused,
// `mounted` is false and `error` says why, and the test skips what needs it.
struct SmallTmpfs {
    QString path;
    bool mounted = false;
    QString error;

    SmallTmpfs(const QString& at, const char* size) : path(at) {
        QDir().mkpath(path);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.constData()) == 0;
        if (!mounted) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~SmallTmpfs() {
        if (mounted) {
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    }
    Q_DISABLE_COPY_MOVE(SmallTmpfs)
};

} // namespace stovrin::test
