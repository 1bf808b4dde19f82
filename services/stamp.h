// SPDX-License-Identifier: MIT
// Stamping: setting a file's last-access and last-write times to now.
#pragma once

#include <cstdint>

#include "services/platform.h"

namespace nowstamp {

// Stamps the existing file at path with the current second through an open
// for reading and writing. Returns 0, or -1 with error_code classified from
// the open's failure, or 22 for any failure after it.
int _utime(const char* path);

// Stamps an open file with the current second of the clock that dates its
// writes, as its open named it. Returns 0, or -1 with error_code 22.
int stamp_open_file(const opened_file& opened);

// Sets both times to seconds since 1970 UTC. Returns 0, or -1 with
// error_code 22 where they cannot be set or seconds is before 1970.
int stamp_at(native_file file, std::int64_t seconds);

}  // namespace nowstamp
