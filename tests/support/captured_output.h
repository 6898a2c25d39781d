#pragma once

#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace stovrin::test {

// Sends this process's standard output and error to the files "stdout" and "stderr" in a folder for as long as it
// lives. Test output goes there too meanwhile, so nothing should be checked before it ends.
class CapturedOutput final {
public:
    explicit CapturedOutput(const QString& folder) {
        std::fflush(stdout);
        std::fflush(stderr);
        _saved_out = ::dup(STDOUT_FILENO);
        _saved_err = ::dup(STDERR_FILENO);
        const int out = open_file(folder + QStringLiteral("/stdout"));
        const int err = open_file(folder + QStringLiteral("/stderr"));
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(out);
        ::close(err);
    }
    ~CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(_saved_out, STDOUT_FILENO);
        ::dup2(_saved_err, STDERR_FILENO);
        ::close(_saved_out);
        ::close(_saved_err);
    }
    Q_DISABLE_COPY_MOVE(CapturedOutput)

private:
    static int open_file(const QString& path) {
        return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    int _saved_out = -1;
    int _saved_err = -1;
};

} // namespace stovrin::test
