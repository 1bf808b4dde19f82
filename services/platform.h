// SPDX-License-Identifier: MIT
// The few calls nowstamp needs from the operating system. Each platform has
// its own file beside this one; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nowstamp {

// A file open for stamping: a descriptor on POSIX, a HANDLE on Windows.
using native_file = std::intptr_t;

// Opens an existing file for reading and writing without creating,
// truncating or otherwise changing it. The path is the bytes the command line
// gave; on Windows they are WTF-8, turned back into the UTF-16 it held.
// Returns 0, or -1 with error_code set from the platform's reason; on
// Windows, where a device or a pipe opens too but has no times, those are
// refused with code 22.
int open_for_stamping(const char* path, native_file* file);

// Sets the last-access and last-write times of file to seconds since
// 1970-01-01 00:00:00 UTC, leaving its creation time alone. Returns 0 or -1;
// the caller chooses the code.
int set_file_times(native_file file, std::int64_t seconds);

// Closes file; the outcome is of no interest to the caller.
void close_file(native_file file);

// Reads the current time in whole seconds since 1970-01-01 00:00:00 UTC,
// from the clock that dates the writes of file, into seconds: this machine's
// where the kernel dates them, the file system's own where a file server or
// a daemon does. Such a file system tells its time only by setting the
// file's times to its "now", which the file then holds, fraction and all,
// until the stamp is set. Returns 0, or -1 when the clock cannot be read or
// the caller could not set the file's times, in that case before anything
// changes; the caller chooses the code.
int current_time(native_file file, std::int64_t* seconds);

// Whether the error output is a character device: a terminal, a console,
// /dev/null or NUL.
bool error_output_is_character_device();

// Whether the error output is a terminal or a console, which a person reads
// and which acts on control characters; /dev/null and NUL are not.
bool error_output_is_terminal();

// Whether the terminal on the error output reads UTF-8. On POSIX the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty names the locale,
// and only a locale that names UTF-8 as its character set does; none, C and
// POSIX do not. It is read from the environment, with no setlocale, so
// asking costs nothing but the look. A Windows console is given UTF-16,
// which it draws as such, whatever its code page.
bool error_output_takes_utf8();

// Writes bytes to the error output, ending lines as the platform's text mode
// does. A Windows console is given them as UTF-16 text, and the start of a
// letter that the end of bytes cuts off waits for the next write or the end
// of the process. A failure is dropped: nobody is left to tell.
void write_error_output(const char* bytes, std::size_t size);

// Ends the process with status, once a Windows console has drawn whatever
// start of a letter was still waiting.
[[noreturn]] void exit_process(int status);

}  // namespace nowstamp
