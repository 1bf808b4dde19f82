// SPDX-License-Identifier: MIT
// Where the kernel cannot be asked which file system holds a file, every
// file is taken to be dated by this machine's clock.
#include <errno.h>
#include <fcntl.h>

#include "services/platform.h"

namespace nowstamp {

opened_file open_for_stamping(const char* path) {
    const int file = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return {-1, file_clock::this_machine, static_cast<unsigned long>(errno), 0};
    return {file, file_clock::this_machine, 0, 0};
}

int file_system_now(native_file /*file*/, unsigned /*file_system*/, std::int64_t* /*seconds*/) {
    // Never asked: every open says this machine's clock dates the file.
    return -1;
}

}  // namespace nowstamp
