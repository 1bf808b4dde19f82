// SPDX-License-Identifier: MIT
// Stamping: setting a file's last-access and last-write times to now.
#pragma once

#include <cstdint>

#include "services/platform.h"

namespace nowstamp {

// Sets the last-access and last-write times of the existing file at path to
// the current second, through an open for reading and writing. Returns 0, or
// -1 with error_code set: classified from the platform's reason when the open
// fails, 22 for any failure after it.
int _utime(const char* path);

// Sets both times of an open file to the current second of clock, the one
// that dates its writes. Returns 0, or -1 with error_code 22.
int stamp_open_file(native_file file, file_clock clock);

// Sets both times of an open file to seconds since 1970-01-01 00:00:00 UTC.
// Returns 0, or -1 with error_code 22 when they cannot be set or seconds is
// before 1970, which leaves them as they were.
int stamp_at(native_file file, std::int64_t seconds);

}  // namespace nowstamp
