// SPDX-License-Identifier: MIT
// The error stream: its buffering, decided by what the error output is, and
// the quoting of names on a terminal. A terminal is taken to read UTF-8,
// whatever the locale says, as nearly every terminal now does: nowstamp reads
// no locale, and a name is shown as it is only when it is all UTF-8 letters.
#include <cstring>

#include "services/errors.h"
#include "services/platform.h"
#include "services/wtf8.h"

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

// Whether a terminal would act on c, or draw nothing for it: a C0
// control, DEL or a C1 control, with which a name could clear the screen or
// forge a line, or an invisible format character, with which it could pass
// for the quoted form of another or be drawn back to front.
bool is_hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The letter at the start of the bytes from text to end, as a terminal takes
// it: its length, and whether it must be shown escaped. A letter a terminal
// would hide or act on is, and so is each byte of no UTF-8 letter (written
// long, a surrogate, cut off, past U+10FFFF), which a terminal in UTF-8 may
// drop and one in another character set may take for a C1 control.
struct shown_letter {
    std::size_t length;
    bool escaped;
};

shown_letter letter_at(const char* text, const char* end) {
    const wtf8_letter letter = next_letter(text, static_cast<std::size_t>(end - text));
    if (letter.length == 0 || !letter.valid ||
        (letter.code_point >= 0xD800 && letter.code_point <= 0xDFFF)) {
        return {1, true};
    }
    return {letter.length, is_hidden(letter.code_point)};
}

// A name that begins with a quote is quoted too, so that no name can pass
// for the quoted form of another.
bool needs_quoting(const char* name, const char* end) {
    if (name[0] == '\'') return true;
    for (const char* p = name; p != end;) {
        const shown_letter letter = letter_at(p, end);
        if (letter.escaped) return true;
        p += letter.length;
    }
    return false;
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

// The name in quotes, with what a terminal must not be given, backslashes
// and quotes escaped, and every other letter as it is: one line, at most
// four times the name's length, that shows every byte and that a terminal
// can neither act on nor hide.
void put_quoted(error_stream* stream, const char* name, const char* end) {
    put_bytes(stream, "'", 1);
    const char* run = name;
    const char* p = name;
    while (p != end) {
        shown_letter letter = letter_at(p, end);
        if (*p == '\\' || *p == '\'') letter.escaped = true;
        if (letter.escaped) {
            put_bytes(stream, run, static_cast<std::size_t>(p - run));
            for (std::size_t i = 0; i < letter.length; ++i) {
                put_escape(stream, static_cast<unsigned char>(p[i]));
            }
            run = p + letter.length;
        }
        p += letter.length;
    }
    put_bytes(stream, run, static_cast<std::size_t>(p - run));
    put_bytes(stream, "'", 1);
}

void put_string(error_stream* stream, const char* string) {
    const char* end = string + std::strlen(string);
    if (stream->mode == error_stream::terminal && needs_quoting(string, end)) {
        put_quoted(stream, string, end);
    } else {
        put_bytes(stream, string, static_cast<std::size_t>(end - string));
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
