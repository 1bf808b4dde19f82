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
    const int result = stamp_open_file(opened);
    close_file(opened.file);
    return result;
}

int stamp_open_file(const opened_file& opened) {
    // One reading serves both times, so they come out equal; a clock that
    // cannot be read gives no time, as one before 1970.
    std::int64_t now = -1;
    const int read = opened.clock == file_clock::file_system
                         ? file_system_now(opened.file, opened.file_system, &now)
                         : read_clock(&now);
    return stamp_at(opened.file, read == 0 ? now : -1);
}

int stamp_at(native_file file, std::int64_t seconds) {
    if (seconds < 0 || set_file_times(file, seconds) != 0) {
        classify_failed_stamp();
        return -1;
    }
    return 0;
}

}  // namespace nowstamp
