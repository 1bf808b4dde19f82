// SPDX-License-Identifier: MIT
// Systems without a mount table of Linux's kind: every file is taken to be
// dated by this machine's clock.
#include "services/mounts.h"

namespace nowstamp {

int file_system_has_own_clock(int /*descriptor*/, struct stat* /*status*/, bool* own_clock) {
    *own_clock = false;
    return 0;
}

}  // namespace nowstamp
