// SPDX-License-Identifier: MIT
#include "services/stamp.h"

#include "services/errors.h"

namespace nowstamp {

int _utime(const char* path) {
    native_file file;
    if (open_for_stamping(path, &file) != 0) return -1;
    // One reading, of the clock that dates the file's writes, serves both
    // times, so they come out equal. A clock that cannot be read gives no
    // time to stamp with, as a clock before 1970.
    std::int64_t now = 0;
    if (current_time(file, &now) != 0) now = -1;
    int result = stamp_open_file(file, now);
    close_file(file);
    return result;
}

int stamp_open_file(native_file file, std::int64_t now) {
    if (now < 0 || set_file_times(file, now) != 0) {
        error_code = 22;
        return -1;
    }
    return 0;
}

}  // namespace nowstamp
