// SPDX-License-Identifier: MIT
#include "services/error_stream.h"

#include <cstring>

#include "services/platform.h"
#include "services/quoting.h"

namespace nowstamp {

namespace {

// Formats lines into one fixed buffer, which goes out through write_error_output when it is full,
// when a staged or terminal write ends, or when end_process flushes it. A full buffer is written
// only once another byte arrives, so exactly 4096 buffered bytes stay held until then.
void put_bytes(error_stream* stream, const char* bytes, std::size_t size) {
    while (size > 0) {
        if (stream->count == error_stream::capacity) {
            write_error_output(stream->buffer, stream->count);
            stream->count = 0;
        }
        std::size_t room = error_stream::capacity - stream->count;
        std::size_t piece = size < room ? size : room;
        std::memcpy(stream->buffer + stream->count, bytes, piece);
        stream->count += piece;
        bytes += piece;
        size -= piece;
    }
}

// Alternates runs copied as they are with bytes escaped one at a time. Each run must cover at
// least one byte, or p would never reach end.
void put_quoted(error_stream* stream, const char* name, const char* end) {
    put_bytes(stream, "'", 1);
    for (const char* p = name; p != end;) {
        const shown_run run = next_shown_run(p, end, stream->utf8);
        put_bytes(stream, p, run.as_is);
        p += run.as_is;
        for (std::size_t i = 0; i < run.escaped; ++i) {
            // Room for the longest escape, a backslash and three octal digits.
            char escape[4];
            put_bytes(stream, escape, escape_byte(static_cast<unsigned char>(*p++), escape));
        }
    }
    put_bytes(stream, "'", 1);
}

void put_string(error_stream* stream, const char* string) {
    const char* end = string + std::strlen(string);
    if (stream->mode == error_stream::terminal && !is_plain(string, end)) {
        put_quoted(stream, string, end);
    } else {
        put_bytes(stream, string, static_cast<std::size_t>(end - string));
    }
}

}  // namespace

void write_stream(error_stream* stream, const char* format,
                  std::initializer_list<const char*> strings) {
    // The error output cannot change while we run: one look serves all.
    if (stream->mode == error_stream::undecided) {
        if (!error_output_is_character_device()) {
            stream->mode = error_stream::buffered;
        } else if (error_output_is_terminal()) {
            stream->mode = error_stream::terminal;
            stream->utf8 = error_output_takes_utf8();
        } else {
            stream->mode = error_stream::staged;
        }
    }
    const char* const* next = strings.begin();
    const char* run = format;
    for (const char* p = format; *p != '\0'; ++p) {
        // Only "%s" is special; any other '%' is copied as text. At the last character p[1] is the
        // closing NUL, so the look ahead stays inside format.
        if (p[0] != '%' || p[1] != 's') continue;
        put_bytes(stream, run, static_cast<std::size_t>(p - run));
        // With no string left, or a null one, "%s" prints nothing; a null still uses up its turn.
        if (next != strings.end()) {
            const char* string = *next++;
            if (string != nullptr) put_string(stream, string);
        }
        // For "%s\n", run moves to offset 2, while p stops at 1 and the loop's own step takes it
        // to 2.
        run = p + 2;
        ++p;
    }
    put_bytes(stream, run, std::strlen(run));
    // A person watching a terminal sees each line as it is made.
    if (stream->mode != error_stream::buffered) flush_stream(stream);
}

void flush_stream(error_stream* stream) {
    if (stream->count == 0) return;
    write_error_output(stream->buffer, stream->count);
    stream->count = 0;
}

namespace {

error_stream the_error_stream;

}  // namespace

void write_error_stream(const char* format, std::initializer_list<const char*> strings) {
    write_stream(&the_error_stream, format, strings);
}

void end_process(int status) {
    // Must come before the exit, as buffered mode may still hold up to 4096 bytes.
    flush_stream(&the_error_stream);
    exit_process(status);
}

}  // namespace nowstamp
