// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "services/errors.h"
#include "services/file_clock.h"
#include "services/platform.h"

namespace nowstamp {

// 32 bits fail past 2038 or on a file over 2 GiB.
static_assert(sizeof(time_t) >= 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");

namespace {

// The clock the kernel dates writes with. The fine one runs up to a tick
// ahead, and would date a stamp after a write made later.
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t stamp_clock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t stamp_clock = CLOCK_REALTIME;
#endif

// A lease holder (Samba, for a Windows client) refuses the read-write open
// with EAGAIN; setting times needs no write access to the open file, so the
// file is opened read-only and checked as the first open would have.
walked_file open_past_lease(const char* path) {
    walked_file opened = open_walked(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (opened.descriptor < 0) return opened;
    struct stat status;
    int refusal = 0;
    if (fstat(opened.descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        refusal = EAGAIN;
    } else if (faccessat(opened.descriptor, "", R_OK | W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
        // Without faccessat2 (Linux 5.8) the check cannot be made.
        refusal = (errno == EINVAL || errno == ENOSYS) ? EAGAIN : errno;
    }
    if (refusal != 0) {
        close(opened.descriptor);
        errno = refusal;
        return {-1, walk_start::none};
    }
    return opened;
}

}  // namespace

opened_file open_for_stamping(const char* path) {
    // O_NONBLOCK keeps a FIFO or a device from holding up the run, O_NOCTTY a
    // terminal from becoming ours. No O_CLOEXEC: nowstamp runs no program,
    // and musl would spend a fourth call a name making sure of it.
    walked_file opened = open_walked(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (opened.descriptor < 0 && errno == EAGAIN) opened = open_past_lease(path);
    if (opened.descriptor < 0) {
        return {-1, file_clock::this_machine, static_cast<unsigned long>(errno)};
    }
    return {opened.descriptor, clock_of(opened), 0};
}

void classify_platform_error(unsigned long error) {
    classify_errno(static_cast<int>(error));
}

int read_clock(std::int64_t* seconds) {
    struct timespec now;
    if (clock_gettime(stamp_clock, &now) != 0) return -1;
    *seconds = static_cast<std::int64_t>(now.tv_sec);
    return 0;
}

int set_times_to_file_system_now(native_file file, std::int64_t* seconds) {
    // Setting "now" needs only write access, setting a given time ownership:
    // where the caller is not the owner, a given time (the access time the
    // file has) is tried first, which is refused before anything changes.
    static const uid_t user = geteuid();
    const int descriptor = static_cast<int>(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0) return -1;
    if (status.st_uid != user) {
        const struct timespec same[2] = {status.st_atim, {0, UTIME_OMIT}};
        if (futimens(descriptor, same) != 0) return -1;
    }
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    struct stat stamped;
    if (futimens(descriptor, now) != 0 || fstat(descriptor, &stamped) != 0) return -1;
    // The whole second, rounded down, also before 1970.
    *seconds = static_cast<std::int64_t>(stamped.st_mtim.tv_sec);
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

}  // namespace nowstamp
