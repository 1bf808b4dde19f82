// SPDX-License-Identifier: MIT
// Systems without Linux's way of asking a file's file system: every file is
// taken to be dated by this machine's clock.
#include "services/mounts.h"

#include <fcntl.h>

namespace nowstamp {

int open_file(const char* path, int flags) {
    return open(path, flags);
}

bool file_system_has_own_clock(int /*descriptor*/) {
    return false;
}

}  // namespace nowstamp
