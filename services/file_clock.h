// SPDX-License-Identifier: MIT
// Opening a name for the POSIX backend, and whose clock dates the file:
// file_clock_linux.cpp asks the kernel, file_clock_other.cpp says this
// machine's.
#pragma once

#include "services/platform.h"

namespace nowstamp {

// The mount a name's walk began on, where the walk kept to it.
enum class walk_start { none, current_folder, root };

struct walked_file {
    int descriptor;  // -1 with errno set when the open failed
    walk_start start;
};

// Opens path as open(2) does with flags.
walked_file open_walked(const char* path, int flags);

// Whose clock dates the open file's writes; a file system's own where it
// cannot be asked, whose slower stamp is right everywhere.
file_clock clock_of(walked_file file);

}  // namespace nowstamp
