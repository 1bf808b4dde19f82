// SPDX-License-Identifier: MIT
// Opening a file to stamp, and whose clock dates its writes: the kernel's,
// from this machine's clock, or a file server's or a file system daemon's.
// The POSIX backend asks; each system has its own file beside this one.
#pragma once

namespace nowstamp {

// Opens path as open(2) does with flags. Where the open itself tells which
// file system the file is on, that is kept with the descriptor, so that
// asking about it costs nothing. Returns the descriptor, or -1 with errno set.
int open_file(const char* path, int flags);

// Whether the file system of descriptor, the latest that open_file returned,
// dates writes with a clock of its own. One that cannot tell is taken to
// have one: the slower stamp is right on every file system.
bool file_system_has_own_clock(int descriptor);

}  // namespace nowstamp
