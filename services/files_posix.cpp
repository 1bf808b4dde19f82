// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "services/errors.h"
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

}  // namespace

void classify_platform_error(unsigned long error) {
    classify_errno(static_cast<int>(error));
}

int read_clock(std::int64_t* seconds) {
    struct timespec now;
    if (clock_gettime(stamp_clock, &now) != 0) return -1;
    *seconds = static_cast<std::int64_t>(now.tv_sec);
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
