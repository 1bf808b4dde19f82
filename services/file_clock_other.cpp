// SPDX-License-Identifier: MIT
#include <fcntl.h>

#include "services/file_clock.h"

namespace nowstamp {

// Opens names with plain open, a failure leaving -1 and errno, and assumes this machine's clock
// throughout.
walked_file open_walked(const char* path, int flags) {
    return {open(path, flags), walk_start::none};
}

// Needs no system call, as the answer ignores the descriptor.
file_clock clock_of(walked_file /*file*/) {
    return file_clock::this_machine;
}

}  // namespace nowstamp
