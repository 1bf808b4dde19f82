// SPDX-License-Identifier: MIT
// Opening a name for the POSIX backend, and whose clock dates the writes of
// the file opened: file_clock_linux.cpp asks the kernel, file_clock_other.cpp
// takes every file to be dated by this machine's clock.
#pragma once

#include "services/platform.h"

namespace nowstamp {

// The mount the kernel's walk of a name began on, when the walk kept to it.
enum class walk_start { none, current_folder, root };

struct walked_file {
    int descriptor;  // -1 with errno set when the open failed
    walk_start start;
};

// Opens path as open(2) does with flags, saying where the walk kept to the
// mount it began on.
walked_file open_walked(const char* path, int flags);

// Whose clock dates the writes of the open file. One that cannot be asked is
// taken to be a file system's own: the slower stamp is right everywhere.
file_clock clock_of(walked_file file);

}  // namespace nowstamp
