// SPDX-License-Identifier: MIT
#include "services/stamp.h"

#include "services/errors.h"

namespace nowstamp {

int _utime(const char* path) {
    native_file file;
    if (open_for_stamping(path, &file) != 0) return -1;
    int result = stamp_open_file(file);
    close_file(file);
    return result;
}

int stamp_open_file(native_file file) {
    // One reading serves both times, so they come out equal.
    if (set_file_times(file, current_time()) != 0) {
        error_code = 22;
        return -1;
    }
    return 0;
}

}  // namespace nowstamp
