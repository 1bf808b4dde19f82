// SPDX-License-Identifier: MIT
// Whose clock dates the writes of an open file: the kernel's, from this
// machine's clock, or a file server's or a file system daemon's. The POSIX
// backend asks; each system has its own file beside this one.
#pragma once

#include <sys/stat.h>

namespace nowstamp {

// Sets *own_clock to whether the file system of the open descriptor dates
// writes with a clock of its own. Where that needs the file's status, it is
// read into *status, so *status is valid whenever *own_clock comes out true.
// Returns 0, or -1 when the status cannot be read.
int file_system_has_own_clock(int descriptor, struct stat* status, bool* own_clock);

}  // namespace nowstamp
