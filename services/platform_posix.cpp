// SPDX-License-Identifier: MIT
// The POSIX side of nowstamp's platform calls.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "services/platform_posix.h"

#include "services/errors.h"
#include "services/mounts.h"
#include "services/platform.h"

namespace nowstamp {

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

// How long the kernel lets a lease holder take to let go, in seconds, after
// which it ends the lease itself.
long lease_break_seconds() {
    int file = open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 45;
    char text[24] = {};
    ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    return got > 0 ? std::strtol(text, nullptr, 10) : 45;
}

// A lease (as Samba holds for a file a Windows client has open) refuses a
// non-blocking open with EAGAIN, and that open has already told the holder
// to let go. The same open is tried again until the lease is gone, for as
// long as the kernel gives the holder, and a little more, as a blocking open
// would wait; it never blocks, so a FIFO put in the file's place meanwhile
// cannot hold up the run. Only a regular file can carry a lease: anything
// else that says EAGAIN is not waited for.
int open_past_lease(const char* path, int flags) {
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EAGAIN;
        return -1;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += lease_break_seconds() + 1;
    const struct timespec pause = {0, 10000000};
    for (;;) {
        nanosleep(&pause, nullptr);
        int descriptor = open(path, flags);
        if (descriptor >= 0 || errno != EAGAIN) return descriptor;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            errno = EAGAIN;
            return -1;
        }
    }
}

}  // namespace

int open_for_stamping(const char* path, native_file* file) {
    // Read and write access, as stamping demands, to a file that must exist
    // already. O_NONBLOCK keeps a FIFO or a device from holding up the run,
    // and O_NOCTTY keeps a terminal from becoming ours.
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int descriptor = open(path, flags);
    if (descriptor < 0 && errno == EAGAIN) descriptor = open_past_lease(path, flags);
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
// file's times are set to its "now" and read back. Explicit times would be
// refused to a caller who neither owns the file nor is root, so such a file
// is refused before anything about it changes.
int file_system_time(int descriptor, const struct stat& status, std::int64_t* seconds) {
    static const uid_t user = geteuid();
    if (status.st_uid != user && user != 0) return -1;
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
    struct stat status;
    bool own_clock = false;
    if (file_system_has_own_clock(descriptor, &status, &own_clock) != 0) return -1;
    if (own_clock) return file_system_time(descriptor, status, seconds);
    // Refused where a sandbox or an emulator denies the call.
    struct timespec now;
    if (clock_gettime(stamp_clock, &now) != 0) return -1;
    *seconds = static_cast<std::int64_t>(now.tv_sec);
    return 0;
}

bool error_output_is_character_device() {
    struct stat status;
    return fstat(STDERR_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

bool error_output_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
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
