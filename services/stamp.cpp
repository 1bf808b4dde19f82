// SPDX-License-Identifier: MIT
#include "services/stamp.h"

#include "services/errors.h"

namespace nowstamp {

int _utime(const char* path) {
    const opened_file opened = open_for_stamping(path);
    if (opened.error != 0) {
        classify_platform_error(opened.error);
        return -1;
    }
    const int result = stamp_open_file(opened.file, opened.clock);
    close_file(opened.file);
    return result;
}

int stamp_open_file(native_file file, file_clock clock) {
    // One reading serves both times, so they come out equal; a clock that
    // cannot be read gives no time, as one before 1970.
    std::int64_t now = -1;
    const int read = clock == file_clock::file_system ? set_times_to_file_system_now(file, &now)
                                                      : read_clock(&now);
    return stamp_at(file, read == 0 ? now : -1);
}

int stamp_at(native_file file, std::int64_t seconds) {
    if (seconds < 0 || set_file_times(file, seconds) != 0) {
        classify_failed_stamp();
        return -1;
    }
    return 0;
}

}  // namespace nowstamp
