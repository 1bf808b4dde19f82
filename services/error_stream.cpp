// SPDX-License-Identifier: MIT
// The error stream: its buffering, decided by what the error output is, and
// the quoting of names on a terminal. There a name is shown as it is only
// when it is plain printable ASCII with no space, which no terminal draws
// in two ways and no other name can pass for; any other name is quoted.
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

// What a terminal is never given as it is, as ranges of code points in
// order: the controls (C0, DEL, C1), which it acts on, and what it draws as
// nothing, as a blank or as a mark too faint to tell two names apart. That
// is every Default_Ignorable_Code_Point (DerivedCoreProperties.txt) and
// every White_Space character but the space (PropList.txt) of Unicode 15.1,
// the braille blank, the Egyptian format controls and the interlinear
// annotation controls; and every look-alike of the backslash, which would
// make a name read as the escaped form of another (confusables.txt of
// Unicode 15.0, as Debian's python3-confusable-homoglyphs 3.2.0 ships it).
// Look-alikes of the quote are shown: among them are the apostrophe and
// letters of scripts that names are written in, and a name that begins with
// a quote is quoted, so no name passes for another's quoted form.
struct code_point_range {
    char32_t first;
    char32_t last;
};

constexpr code_point_range escaped_ranges[] = {
    {0x0000, 0x001F},    // C0 controls; White_Space U+0009-000D
    {0x007F, 0x009F},    // DEL, C1 controls; White_Space U+0085
    {0x00A0, 0x00A0},    // White_Space
    {0x00AD, 0x00AD},    // Default_Ignorable
    {0x034F, 0x034F},    // Default_Ignorable
    {0x061C, 0x061C},    // Default_Ignorable
    {0x115F, 0x1160},    // Default_Ignorable
    {0x1680, 0x1680},    // White_Space
    {0x17B4, 0x17B5},    // Default_Ignorable
    {0x180B, 0x180F},    // Default_Ignorable
    {0x2000, 0x200A},    // White_Space
    {0x200B, 0x200F},    // Default_Ignorable
    {0x2028, 0x2029},    // White_Space
    {0x202A, 0x202E},    // Default_Ignorable
    {0x202F, 0x202F},    // White_Space
    {0x205F, 0x205F},    // White_Space
    {0x2060, 0x206F},    // Default_Ignorable
    {0x2216, 0x2216},    // like the backslash: set minus
    {0x27CD, 0x27CD},    // like the backslash: mathematical falling diagonal
    {0x2800, 0x2800},    // braille pattern blank
    {0x29F5, 0x29F5},    // like the backslash: reverse solidus operator
    {0x29F9, 0x29F9},    // like the backslash: big reverse solidus
    {0x2F02, 0x2F02},    // like the backslash: Kangxi radical dot
    {0x3000, 0x3000},    // White_Space
    {0x3164, 0x3164},    // Default_Ignorable
    {0x31D4, 0x31D4},    // like the backslash: CJK stroke D
    {0x4E36, 0x4E36},    // like the backslash: the ideograph of Kangxi radical 3
    {0xFE00, 0xFE0F},    // Default_Ignorable
    {0xFE68, 0xFE68},    // like the backslash: small reverse solidus
    {0xFEFF, 0xFEFF},    // Default_Ignorable
    {0xFF3C, 0xFF3C},    // like the backslash: fullwidth reverse solidus
    {0xFFA0, 0xFFA0},    // Default_Ignorable
    {0xFFF0, 0xFFF8},    // Default_Ignorable
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // Default_Ignorable
    {0x1D173, 0x1D17A},  // Default_Ignorable
    {0x1D20F, 0x1D20F},  // like the backslash: Greek vocal notation symbol-16
    {0x1D23B, 0x1D23B},  // like the backslash: Greek instrumental notation symbol-48
    {0xE0000, 0xE0FFF},  // Default_Ignorable
};

}  // namespace

bool is_never_shown(char32_t c) {
    for (const code_point_range& range : escaped_ranges) {
        if (c < range.first) return false;
        if (c <= range.last) return true;
    }
    return false;
}

namespace {

// The letter at the start of the bytes from text to end, as a terminal takes
// it: its length, and whether it must be shown escaped. A letter in the
// table is, and so is each byte of no UTF-8 letter (written long, a
// surrogate, cut off, past U+10FFFF), which a terminal in UTF-8 may drop,
// and on a terminal that reads another character set every byte from 0x80
// up, which it may take for a C1 control or draw as another letter.
struct shown_letter {
    std::size_t length;
    bool escaped;
};

shown_letter letter_at(const char* text, const char* end, bool utf8) {
    const auto lead = static_cast<unsigned char>(*text);
    if (lead < 0x80) return {1, lead < 0x20 || lead == 0x7F || lead == '\\' || lead == '\''};
    if (!utf8) return {1, true};
    const wtf8_letter letter = next_letter(text, static_cast<std::size_t>(end - text));
    if (letter.length == 0 || !letter.valid ||
        (letter.code_point >= 0xD800 && letter.code_point <= 0xDFFF)) {
        return {1, true};
    }
    return {letter.length, is_never_shown(letter.code_point)};
}

// Printable ASCII but the space: each byte one glyph that no terminal draws
// in two ways and no terminal hides. A name that begins with a quote is
// quoted too, so that no bare name can pass for the quoted form of another;
// the empty name is quoted so that it shows.
bool is_plain(const char* name, const char* end) {
    if (name == end || name[0] == '\'') return false;
    for (const char* p = name; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte > 0x7E) return false;
    }
    return true;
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
// can neither act on nor hide. A run of spaces shows its first as it is and
// the rest escaped, so that no padding can bring text to the start of a row
// of the terminal, where it would read as a line of its own.
void put_quoted(error_stream* stream, const char* name, const char* end) {
    // Read only now: a run that shows no such name never looks.
    if (stream->charset == error_stream::charset_unread) {
        stream->charset = error_output_takes_utf8() ? error_stream::charset_utf8
                                                    : error_stream::charset_other;
    }
    const bool utf8 = stream->charset == error_stream::charset_utf8;
    put_bytes(stream, "'", 1);
    const char* run = name;
    const char* p = name;
    while (p != end) {
        const shown_letter letter = letter_at(p, end, utf8);
        if (letter.escaped || (*p == ' ' && p != name && p[-1] == ' ')) {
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
    if (stream->mode == error_stream::terminal && !is_plain(string, end)) {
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
