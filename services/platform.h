// SPDX-License-Identifier: MIT
// The few calls nowstamp needs from the operating system: files_*.cpp opens
// and dates files, output_*.cpp writes the error output; the build picks one
// of each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nowstamp {

// A file open for stamping: a descriptor on POSIX, a HANDLE on Windows.
using native_file = std::intptr_t;

// Whose clock dates a file's writes: this machine's, or that of a file
// server or file system daemon, which only tells its time by dating a file.
enum class file_clock { this_machine, file_system };

// What an open for stamping learned: the file and whose clock dates its
// writes, or, when error is not 0, the platform's own reason (errno, or a
// Windows system error number) and no file.
struct opened_file {
    native_file file;
    file_clock clock;
    unsigned long error;
};

// Opens an existing file for reading and writing without creating,
// truncating or otherwise changing it. The path is the bytes the command line
// gave; on Windows they are WTF-8, turned back into the UTF-16 it held. On
// Windows a device or a pipe, which opens but has no times, is refused.
opened_file open_for_stamping(const char* path);

// Sets error_code from a reason open_for_stamping gave, with the platform's
// classifier (errors.h).
void classify_platform_error(unsigned long error);

// Reads this machine's clock, the one the kernel dates writes with, in whole
// seconds since 1970-01-01 00:00:00 UTC. Returns 0, or -1 where it is denied.
int read_clock(std::int64_t* seconds);

// Sets both times of file to its file system's "now", which the file then
// holds, fraction and all, and gives the whole second. Where the caller could
// not set a given time, it fails before anything changes. Returns 0 or -1.
int set_times_to_file_system_now(native_file file, std::int64_t* seconds);

// Sets the last-access and last-write times of file to seconds since
// 1970-01-01 00:00:00 UTC, leaving its creation time alone. Returns 0 or -1.
int set_file_times(native_file file, std::int64_t seconds);

// Closes file; the outcome is of no interest to the caller.
void close_file(native_file file);

// Whether the error output is a character device: a terminal, a console,
// /dev/null or NUL.
bool error_output_is_character_device();

// Whether the error output is a terminal or a console, which a person reads
// and which acts on control characters; /dev/null and NUL are not.
bool error_output_is_terminal();

// Whether the terminal on the error output reads UTF-8: on POSIX, when the
// locale that LC_ALL, LC_CTYPE or LANG names says so; a Windows console
// always does, being given UTF-16.
bool error_output_takes_utf8();

// Writes bytes to the error output, ending lines as the platform's text mode
// does. A failure is dropped: nobody is left to tell.
void write_error_output(const char* bytes, std::size_t size);

// Ends the process with status, once the error output has shown all it was
// given.
[[noreturn]] void exit_process(int status);

}  // namespace nowstamp
