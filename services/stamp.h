// SPDX-License-Identifier: MIT
// Stamping: setting a file's last-access and last-write times to now.
#pragma once

#include "services/platform.h"

namespace nowstamp {

// Sets the last-access and last-write times of the existing file at path to
// the current second, through an open for reading and writing. Returns 0, or
// -1 with error_code set: classified from the platform's reason when the open
// fails, 22 for any failure after it.
int _utime(const char* path);

// Sets both times of an open file to now, one reading of the clock in
// seconds since 1970-01-01 00:00:00 UTC. Returns 0, or -1 with error_code 22
// when the times cannot be set or now is before 1970.
int stamp_open_file(native_file file, std::int64_t now);

}  // namespace nowstamp
