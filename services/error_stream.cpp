// SPDX-License-Identifier: MIT
// The error stream: its buffering, decided by what the error output is, and
// the quoting of names on a terminal.
#include <cstring>

#include "services/errors.h"
#include "services/platform.h"

namespace nowstamp {

namespace {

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

// The length of the control character that starts text, or 0: a C0
// control, DEL, or a C1 control in UTF-8. A terminal acts on these instead of
// showing them, so a name could clear the screen or forge a line.
std::size_t control_length(const unsigned char* text) {
    if (text[0] < 0x20 || text[0] == 0x7F) return 1;
    if (text[0] == 0xC2 && text[1] >= 0x80 && text[1] <= 0x9F) return 2;
    return 0;
}

// A name that begins with a quote is quoted too, so that no name can pass
// for the quoted form of another.
bool needs_quoting(const char* name) {
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    if (text[0] == '\'') return true;
    for (; *text != '\0'; ++text) {
        if (control_length(text) != 0) return true;
    }
    return false;
}

// How many bytes at text a quoted name shows escaped: those of a control
// character, or a backslash or a quote, or none.
std::size_t escaped_length(const unsigned char* text) {
    if (text[0] == '\\' || text[0] == '\'') return 1;
    return control_length(text);
}

// The letter of byte's C escape, or 0 for a byte written in octal.
char escape_letter(unsigned char byte) {
    switch (byte) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case '\\': return '\\';
    case '\'': return '\'';
    default: return 0;
    }
}

// Always three octal digits, so a digit after the escape reads as itself.
void put_escape(error_stream* stream, unsigned char byte) {
    char escape[4] = {'\\', escape_letter(byte), 0, 0};
    std::size_t size = 2;
    if (escape[1] == 0) {
        escape[1] = static_cast<char>('0' + (byte >> 6));
        escape[2] = static_cast<char>('0' + ((byte >> 3) & 7));
        escape[3] = static_cast<char>('0' + (byte & 7));
        size = 4;
    }
    put_bytes(stream, escape, size);
}

// The name in quotes, its control characters, backslashes and quotes
// escaped and every other byte as it is: one line, at most four times the
// name's length, that shows every byte and that a terminal cannot act on.
void put_quoted(error_stream* stream, const char* name) {
    put_bytes(stream, "'", 1);
    const char* run = name;
    const char* p = name;
    while (*p != '\0') {
        const auto* text = reinterpret_cast<const unsigned char*>(p);
        std::size_t length = escaped_length(text);
        if (length == 0) {
            ++p;
            continue;
        }
        put_bytes(stream, run, static_cast<std::size_t>(p - run));
        for (std::size_t i = 0; i < length; ++i) put_escape(stream, text[i]);
        p += length;
        run = p;
    }
    put_bytes(stream, run, static_cast<std::size_t>(p - run));
    put_bytes(stream, "'", 1);
}

void put_string(error_stream* stream, const char* string) {
    if (stream->mode == error_stream::terminal && needs_quoting(string)) {
        put_quoted(stream, string);
    } else {
        put_bytes(stream, string, std::strlen(string));
    }
}

}  // namespace

void write_stream(error_stream* stream, const char* format,
                  std::initializer_list<const char*> strings) {
    // The answer cannot change while we run, so one look at the error output
    // serves every call, and a run with nothing to say never looks at all. A
    // terminal is a character device, so a file or a pipe needs one look.
    if (stream->mode == error_stream::undecided) {
        if (!error_output_is_character_device()) {
            stream->mode = error_stream::buffered;
        } else {
            stream->mode = error_output_is_terminal() ? error_stream::terminal
                                                      : error_stream::staged;
        }
    }
    const char* const* next = strings.begin();
    const char* run = format;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] != '%' || p[1] != 's') continue;
        put_bytes(stream, run, static_cast<std::size_t>(p - run));
        if (next != strings.end()) {
            const char* string = *next++;
            if (string != nullptr) put_string(stream, string);
        }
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
    flush_stream(&the_error_stream);
    exit_process(status);
}

}  // namespace nowstamp
