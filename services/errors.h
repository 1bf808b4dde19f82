// SPDX-License-Identifier: MIT
// Error vocabulary of nowstamp: the codes a failure leaves behind, their texts
// and the report line (errors.cpp), and the error stream and the end of the
// process (error_stream.cpp).
#pragma once

#include <cstddef>
#include <initializer_list>

namespace nowstamp {

// Code of the last failure; 0 at start, set by failing operations and never
// cleared by successful ones.
extern int error_code;

// Texts of codes 0 to 42; any other code reads as "Unknown error".
extern const char* const error_messages[43];

// The text that report_error prints for code.
const char* error_message(int code);

// Writes "prefix: text of error_code\n" straight to the error output, past
// the error stream; an absent or empty prefix leaves out the "prefix: ".
void report_error(const char* prefix);

// The buffering state of a formatted stream on the error output. It holds
// one fixed buffer, so writing never allocates. A staged stream, on a
// character device, writes each call out before it returns; a terminal is
// staged too, and shows names quoted unless they are plain ASCII. charset
// says whether that terminal reads UTF-8, asked the first time it matters.
struct error_stream {
    enum mode_type { undecided, staged, terminal, buffered };
    enum charset_type { charset_unread, charset_utf8, charset_other };
    static constexpr std::size_t capacity = 4096;
    mode_type mode = undecided;
    charset_type charset = charset_unread;
    std::size_t count = 0;
    char buffer[capacity];
};

// Appends format to stream with each "%s" replaced by the next string. On a
// character device the output is written before the call returns; elsewhere
// it collects in the buffer and goes out 4096 bytes at a time. On a terminal
// a string goes in byte for byte only when it is not empty, every byte of it
// is printable ASCII but the space (0x21 to 0x7E) and it does not begin with
// a quote; any other string goes in quoted, with C escapes for controls,
// backslashes and their look-alikes, quotes, what a terminal draws as
// nothing or as a blank, every space of a run but its first, bytes of no
// UTF-8 letter and, on a terminal that reads no UTF-8, every byte from 0x80
// up.
void write_stream(error_stream* stream, const char* format,
                  std::initializer_list<const char*> strings);

// Whether a terminal is never given the code point as it is, but escaped:
// a control, what it draws as nothing or as a blank, or a look-alike of the
// backslash.
bool is_never_shown(char32_t code_point);

// Writes out whatever stream holds.
void flush_stream(error_stream* stream);

// write_stream on the process's error stream.
void write_error_stream(const char* format,
                        std::initializer_list<const char*> strings = {});

// Flushes the error stream and ends the process with status.
[[noreturn]] void end_process(int status);

}  // namespace nowstamp
