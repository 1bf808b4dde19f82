// SPDX-License-Identifier: MIT
// The error stream: formatted lines on the error output, buffered by what
// that output is, and the end of the process, which flushes it.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace nowstamp {

// One fixed buffer, so writing never allocates. The mode is decided at the
// first write: staged on a character device, terminal (staged, with names
// quoted) on one a person reads, buffered elsewhere.
struct error_stream {
    enum mode_type { undecided, staged, terminal, buffered };
    static constexpr std::size_t capacity = 4096;
    mode_type mode = undecided;
    bool utf8 = false;  // whether the terminal reads UTF-8
    std::size_t count = 0;
    char buffer[capacity] = {};
};

// Appends format with each "%s" replaced by the next string, quoted on a
// terminal unless plain; staged output is written before the call returns,
// buffered output 4096 bytes at a time.
void write_stream(error_stream* stream, const char* format,
                  std::initializer_list<const char*> strings);

void flush_stream(error_stream* stream);

// write_stream on the process's error stream.
void write_error_stream(const char* format,
                        std::initializer_list<const char*> strings = {});

// Flushes the error stream and ends the process with status.
[[noreturn]] void end_process(int status);

}  // namespace nowstamp
