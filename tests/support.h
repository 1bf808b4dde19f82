// SPDX-License-Identifier: MIT
// What the unit tests need to see from outside the code under test.
#pragma once

#include <cstdint>
#include <string>

namespace nowstamp_test {

// How a line ends on the error output.
extern const char* const line_end;

// Sends the error output to a fresh temporary file until stop_capture.
void start_capture();

// Everything written to the error output since start_capture.
std::string captured();

void stop_capture();

// A file's last-access and last-write times, in nanoseconds since 1970 UTC.
struct file_times {
    std::int64_t access;
    std::int64_t write;
};

// Reads the times of path; false when it cannot be read.
bool read_file_times(const std::string& path, file_times* times);

// Sets the times of path, which must be on or after 1970; false when it
// cannot. The tests set them with it, not with std::filesystem, whose 32-bit
// builds may not take a time past 2038.
bool set_file_times(const std::string& path, const file_times& times);

// The time now, in nanoseconds since 1970 UTC.
std::int64_t now_nanoseconds();

}  // namespace nowstamp_test
