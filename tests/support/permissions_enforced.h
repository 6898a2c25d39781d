#pragma once

#include <QtGlobal>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace stovrin::test {

// Makes file permissions hold for the calling thread while it lives, as they hold for a user who is not root: run
// as root, a test would pass every permission check, and a read-only folder or an unreadable file would be written
// and read like any other. Root's capabilities to override permissions are taken out of the thread's effective set
// and put back at the end; Linux keeps capabilities per thread, so other threads keep theirs. Nothing changes for a
// user who is not root. `applied` is false where the capabilities could not be changed.
class PermissionsEnforced final {
public:
    PermissionsEnforced() {
        if (::geteuid() != 0) {
            applied = true;
            return;
        }
        if (::syscall(SYS_capget, &_header, _saved) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {_saved[0], _saved[1]};
        const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        lowered[0].effective &= ~overrides;
        _lowered = ::syscall(SYS_capset, &_header, lowered) == 0;
        applied = _lowered;
    }
    ~PermissionsEnforced() {
        if (_lowered) {
            ::syscall(SYS_capset, &_header, _saved);
        }
    }
    Q_DISABLE_COPY_MOVE(PermissionsEnforced)

    bool applied = false;

private:
    __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct _saved[2]{};
    bool _lowered = false;
};

} // namespace stovrin::test
