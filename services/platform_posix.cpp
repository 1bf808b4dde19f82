// SPDX-License-Identifier: MIT
// The POSIX side of nowstamp's platform calls.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "services/platform_posix.h"

#include "services/errors.h"
#include "services/mounts.h"
#include "services/platform.h"

namespace nowstamp {

// A 32-bit time_t cannot hold a clock past 2038-01-19 03:14:07: its reading
// fails, a stamp given one dates the file 1901, and a file already dated past
// it cannot be looked at. A 32-bit off_t cannot look at a file over 2 GiB.
// Where they are 32 bits by default (32-bit glibc), -D_TIME_BITS=64
// -D_FILE_OFFSET_BITS=64 widen them; the build sets both.
static_assert(sizeof(time_t) >= 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");

namespace {

// The clock the kernel dates writes with. The fine clock runs a tick ahead
// of it, so just after a second begins a stamp from the fine clock would be
// newer than a write made after it, and make would be misled. A system
// without the coarse clock dates writes with the fine one.
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t stamp_clock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t stamp_clock = CLOCK_REALTIME;
#endif

}  // namespace

int classify_errno(int number) {
    switch (number) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return 2;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return 13;
    case EINTR:
        return 4;
    case EIO:
        return 5;
    case ENXIO:
        return 6;
    case EAGAIN:
        return 11;
    case ENOMEM:
        return 12;
    case EBUSY:
        return 16;
    case ENODEV:
        return 19;
    case ENFILE:
        return 23;
    case EMFILE:
        return 24;
    case EFBIG:
    case EOVERFLOW:
        return 27;
    case ENOSPC:
    case EDQUOT:
        return 28;
    default:
        return 22;
    }
}

namespace {

// A lease (as Samba holds for a file a Windows client has open) refuses the
// non-blocking open for reading and writing with EAGAIN, once that open has
// asked the holder to let go. Nobody is waited for: a read lease allows an
// open for reading, and setting times needs no write access to the open file,
// so the file is stamped through a read-only open at once. The name may have
// changed hands between the two opens, so the file opened is checked, not the
// name: a regular file (only one carries a lease; O_NONBLOCK keeps a FIFO in
// its place from blocking) that the caller may read and write. faccessat on
// the descriptor decides that as the first open would on mode bits, ACLs, a
// read-only mount and an immutable file; not on an append-only file (its
// stamp then fails) or a running program, which the first open refuses before
// it meets a lease, so only a file that took the name meanwhile can be one.
// A write lease refuses the read-only open too: EAGAIN, reported at once. So
// is a lease where the check cannot be made: AT_EMPTY_PATH needs faccessat2,
// Linux 5.8, which a filter older than it refuses with EPERM. An immutable
// file gives EPERM too; asking only whether the file is there tells which.
int open_past_lease(const char* path) {
    int descriptor = open_file(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return -1;
    struct stat status;
    int refusal = 0;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        refusal = EAGAIN;
    } else if (faccessat(descriptor, "", R_OK | W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
        refusal = errno;
        if (refusal == EINVAL || refusal == ENOSYS ||
            (refusal == EPERM && faccessat(descriptor, "", F_OK, AT_EMPTY_PATH) != 0)) {
            refusal = EAGAIN;
        }
    }
    if (refusal != 0) {
        close(descriptor);
        errno = refusal;
        return -1;
    }
    return descriptor;
}

}  // namespace

int open_for_stamping(const char* path, native_file* file) {
    // Read and write access, as stamping demands, to a file that must exist
    // already. O_NONBLOCK keeps a FIFO or a device from holding up the run,
    // and O_NOCTTY keeps a terminal from becoming ours. No O_CLOEXEC: nowstamp
    // runs no other program, so no descriptor of its can leak into one, and
    // a C library that makes sure of the flag with a call of its own (musl)
    // would spend a fourth call on every name.
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK;
    int descriptor = open_file(path, flags);
    if (descriptor < 0 && errno == EAGAIN) descriptor = open_past_lease(path);
    if (descriptor < 0) {
        error_code = classify_errno(errno);
        return -1;
    }
    *file = descriptor;
    return 0;
}

int set_file_times(native_file file, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    return futimens(static_cast<int>(file), times) == 0 ? 0 : -1;
}

void close_file(native_file file) {
    close(static_cast<int>(file));
}

namespace {

// A file server or a daemon tells its time only by dating something: the
// file's times are set to its "now" and read back. Setting them to a given
// time then takes ownership, or the right to stand in for the owner, which
// setting them to "now" does not: a caller who may write the file but not
// date it would be left with the server's time and a failure. So the file
// is first given the access time it has, a given time, which whoever
// decides (the kernel, in whatever user namespace, or the server) refuses
// before anything changes. The owner alone cannot tell: a server that
// squashes root refuses root a time on root's own file.
int file_system_time(int descriptor, std::int64_t* seconds) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return -1;
    const struct timespec same[2] = {status.st_atim, {0, UTIME_OMIT}};
    if (futimens(descriptor, same) != 0) return -1;
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    struct stat stamped;
    if (futimens(descriptor, now) != 0 || fstat(descriptor, &stamped) != 0) return -1;
    // The whole second, rounded down, also before 1970.
    *seconds = static_cast<std::int64_t>(stamped.st_mtim.tv_sec);
    return 0;
}

}  // namespace

int current_time(native_file file, std::int64_t* seconds) {
    const int descriptor = static_cast<int>(file);
    if (file_system_has_own_clock(descriptor)) return file_system_time(descriptor, seconds);
    // Refused where a sandbox or an emulator denies the call.
    struct timespec now;
    if (clock_gettime(stamp_clock, &now) != 0) return -1;
    *seconds = static_cast<std::int64_t>(now.tv_sec);
    return 0;
}

bool error_output_is_character_device() {
    // Where a security module or a filter refuses the look, a terminal still
    // answers as one, and is given nothing raw.
    struct stat status;
    if (fstat(STDERR_FILENO, &status) != 0) return isatty(STDERR_FILENO) != 0;
    return S_ISCHR(status.st_mode);
}

bool error_output_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool error_output_takes_utf8() {
    // The variables in the order setlocale(LC_CTYPE, "") reads them; an
    // empty one counts as unset, and with none the locale is C.
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = getenv(variable);
        if (locale != nullptr && locale[0] != '\0') break;
        locale = nullptr;
    }
    if (locale == nullptr) return false;
    // language[_territory][.charset][@modifier]: a locale that names no
    // character set, such as en_US, has an older one than UTF-8.
    const char* charset = strchr(locale, '.');
    if (charset == nullptr) return false;
    ++charset;
    const std::size_t length = strcspn(charset, "@");
    return (length == 5 && strncasecmp(charset, "UTF-8", 5) == 0) ||
           (length == 4 && strncasecmp(charset, "UTF8", 4) == 0);
}

namespace {

// The one change nowstamp makes to its own process on POSIX, made before the
// first write and only then, so that a run with nothing to say never pays
// for it. A reader that has gone away, or an error file past the file-size
// limit, must not end the run before the remaining names are stamped: the
// write fails instead, and is dropped.
void set_up_for_writing() {
    static bool done = false;
    if (done) return;
    done = true;
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

}  // namespace

void write_error_output(const char* bytes, std::size_t size) {
    set_up_for_writing();
    // Every write happens while no file of ours is open, so even when
    // descriptor 2 was closed and an open reused it, no report lands in a file.
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, size);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // We may have been handed a non-blocking descriptor; wait for
            // room as a blocking one would, rather than drop the report.
            struct pollfd output = {STDERR_FILENO, POLLOUT, 0};
            if (poll(&output, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

void exit_process(int status) {
    _exit(status);
}

}  // namespace nowstamp
