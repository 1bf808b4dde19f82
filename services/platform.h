// SPDX-License-Identifier: MIT
// The calls nowstamp needs from the system: files_*.cpp opens and dates
// files, output_*.cpp writes the error output; the build picks one of each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nowstamp {

// A descriptor on POSIX, a HANDLE on Windows.
using native_file = std::intptr_t;

// Whose clock dates a file's writes: this machine's, or a file server's or
// file system daemon's, which tells its time only by dating a file.
enum class file_clock { this_machine, file_system };

// The file and whose clock dates it, or, when error is not 0, no file and
// the platform's own reason: an errno, or a Windows system error number.
// file_system says which of those the run has met holds it, so that what one
// file taught of a server's "now" serves the next; 0 for one not kept.
struct opened_file {
    native_file file;
    file_clock clock;
    unsigned long error;
    unsigned file_system;
};

// Opens an existing file for reading and writing, changing nothing. On
// Windows the path is WTF-8, and a device or a pipe, which has no times, is
// refused.
opened_file open_for_stamping(const char* path);

// Sets error_code from a reason open_for_stamping gave.
void classify_platform_error(unsigned long error);

// This machine's clock, the one its kernel dates writes with, in seconds
// since 1970-01-01 00:00:00 UTC. Returns 0, or -1 where it is denied.
int read_clock(std::int64_t* seconds);

// The whole second of the "now" of file's file system, the one open_for_stamping
// named: the first file of a file system is set to it and read back, later
// ones are given what it taught. Fails with nothing changed where the caller
// could not set a given time. Returns 0 or -1.
int file_system_now(native_file file, unsigned file_system, std::int64_t* seconds);

// Sets last-access and last-write times to seconds since 1970 UTC, leaving
// the creation time alone. Returns 0 or -1.
int set_file_times(native_file file, std::int64_t seconds);

void close_file(native_file file);

// A terminal, a console, /dev/null or NUL.
bool error_output_is_character_device();

// A terminal or a console, which a person reads; /dev/null and NUL are not.
bool error_output_is_terminal();

// On POSIX, whether the locale LC_ALL, LC_CTYPE or LANG names is UTF-8; a
// Windows console always is, being given UTF-16.
bool error_output_takes_utf8();

// Writes bytes in the platform's text mode; a failure is dropped, as nobody
// is left to tell.
void write_error_output(const char* bytes, std::size_t size);

// Ends the process once the error output has shown all it was given.
[[noreturn]] void exit_process(int status);

}  // namespace nowstamp
