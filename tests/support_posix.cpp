// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support.h"

namespace nowstamp_test {

// Backs the test support with POSIX calls: descriptor 2 is pointed at a temporary file that can be
// read back, and file times pass between timespec pairs and single nanosecond counts. The capture
// functions share two descriptors, so start_capture comes first, stop_capture last, and captures
// cannot nest.
const char* const line_end = "\n";

// The tests read and set times past 2038 as the program does.
static_assert(sizeof(time_t) >= 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");

namespace {
int capture_file = -1;
int saved_error_output = -1;
}  // namespace

void start_capture() {
    char name[] = "/tmp/nowstamp-capture-XXXXXX";
    capture_file = mkstemp(name);
    if (capture_file < 0) std::abort();
    // The open descriptor keeps the nameless file alive; it vanishes once the last copy closes,
    // even after a crash.
    unlink(name);
    saved_error_output = dup(STDERR_FILENO);
    dup2(capture_file, STDERR_FILENO);
}

std::string captured() {
    std::string bytes;
    char piece[8192];
    off_t offset = 0;
    ssize_t got;
    // pread leaves alone the offset shared with descriptor 2, so later output still lands at the
    // end.
    while ((got = pread(capture_file, piece, sizeof piece, offset)) > 0) {
        bytes.append(piece, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

void stop_capture() {
    dup2(saved_error_output, STDERR_FILENO);
    close(saved_error_output);
    close(capture_file);
}

bool read_file_times(const std::string& path, file_times* times) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    times->access = status.st_atim.tv_sec * 1000000000LL + status.st_atim.tv_nsec;
    times->write = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    return true;
}

bool set_file_times(const std::string& path, const file_times& times) {
    // 1500000000 splits into 1 s and 500000000 ns; a count of -1 would give a negative tv_nsec,
    // which utimensat refuses.
    const struct timespec set[2] = {
        {static_cast<time_t>(times.access / 1000000000), static_cast<long>(times.access % 1000000000)},
        {static_cast<time_t>(times.write / 1000000000), static_cast<long>(times.write % 1000000000)}};
    return utimensat(AT_FDCWD, path.c_str(), set, 0) == 0;
}

std::int64_t now_nanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace nowstamp_test
