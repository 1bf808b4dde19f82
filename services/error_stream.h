// SPDX-License-Identifier: MIT
// The error stream: formatted lines on the error output, buffered by what
// that output is, and the end of the process, which flushes it.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace nowstamp {

// A formatted stream on the error output, with one fixed buffer so that
// writing never allocates. Its mode is decided at its first write: staged on
// a character device (each call written out before it returns), terminal on
// one a person reads (staged, with names quoted), buffered elsewhere.
struct error_stream {
    enum mode_type { undecided, staged, terminal, buffered };
    static constexpr std::size_t capacity = 4096;
    mode_type mode = undecided;
    // Whether the terminal reads UTF-8; decided with the mode.
    bool utf8 = false;
    std::size_t count = 0;
    char buffer[capacity] = {};
};

// Appends format to stream with each "%s" replaced by the next string. On a
// character device the output is written before the call returns; elsewhere
// it collects in the buffer and goes out 4096 bytes at a time. On a terminal
// a string that is not plain (quoting.h) goes in quoted.
void write_stream(error_stream* stream, const char* format,
                  std::initializer_list<const char*> strings);

// Writes out whatever stream holds.
void flush_stream(error_stream* stream);

// write_stream on the process's error stream.
void write_error_stream(const char* format,
                        std::initializer_list<const char*> strings = {});

// Flushes the error stream and ends the process with status.
[[noreturn]] void end_process(int status);

}  // namespace nowstamp
