#pragma once

#include <cstdarg>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// What the tests' own `open` and `openat`, which take the place of the C library's for a whole test program,
// share.

namespace kivtest {

/// Opens as `openat` does, through the system's call itself. `arguments` are what follows the flags: the
/// mode, where the flags make a file.
inline int OpenBySystem(int directory, const char* path, int flags, va_list arguments) {
    const mode_t mode =
        (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    return static_cast<int>(syscall(SYS_openat, directory, path, flags, mode));
}

}  // namespace kivtest
