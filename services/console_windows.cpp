// SPDX-License-Identifier: MIT
// The error output on a Windows console. A console draws characters, not
// bytes, so reports go to it as UTF-16 through WriteConsoleW: a name shows
// as typed, whatever the console's code page.
#include <windows.h>

#include <cstring>

#include "services/platform_windows.h"
#include "services/wtf8.h"

namespace nowstamp {

namespace {

// Everything the console writer keeps from one call to the next.
struct console_writer {
    enum kind_type { unknown, console, other };
    kind_type kind = unknown;
    // The bytes of a letter that the end of a write cut off: never a whole
    // one, so at most three.
    char pending[3] = {};
    std::size_t pending_count = 0;
};

console_writer the_writer;

void draw(HANDLE console, const char16_t* units, DWORD count) {
    while (count > 0) {
        DWORD written = 0;
        // The units are read as WCHAR only by the system.
        if (!WriteConsoleW(console, reinterpret_cast<const WCHAR*>(units), count, &written,
                           nullptr) ||
            written == 0) {
            return;
        }
        units += written;
        count -= written;
    }
}

// Draws the whole letters at the start of text, and when last is set the
// rest too; returns how many bytes that took.
std::size_t draw_letters(HANDLE console, const char* text, std::size_t size, bool last) {
    // A byte never makes more than two UTF-16 units: a line feed takes a
    // carriage return before it, and four bytes make a pair.
    char16_t wide[2 * 512];
    char16_t* next = wide;
    std::size_t done = 0;
    while (done < size) {
        wtf8_letter letter = next_letter(text + done, size - done);
        if (letter.length == 0) {
            if (!last) break;
            letter = {0xFFFD, size - done, false};
        }
        if (letter.code_point == '\n') *next++ = u'\r';
        // A lone surrogate is drawn as itself, as the name held it.
        next = put_utf16(letter.code_point, next);
        done += letter.length;
    }
    draw(console, wide, static_cast<DWORD>(next - wide));
    return done;
}

}  // namespace

bool error_output_is_console() {
    if (the_writer.kind == console_writer::unknown) {
        // NUL is a character device but no console: it takes bytes, as
        // files and pipes do.
        DWORD mode = 0;
        the_writer.kind = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0
                              ? console_writer::console
                              : console_writer::other;
    }
    return the_writer.kind == console_writer::console;
}

void write_to_console(const char* bytes, std::size_t size) {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    // The waiting start of a letter first, then the new bytes, a piece at a
    // time.
    char text[512];
    std::size_t used = the_writer.pending_count;
    std::memcpy(text, the_writer.pending, used);
    for (;;) {
        const std::size_t piece = size < sizeof text - used ? size : sizeof text - used;
        std::memcpy(text + used, bytes, piece);
        used += piece;
        bytes += piece;
        size -= piece;
        const std::size_t drawn = draw_letters(console, text, used, false);
        std::memmove(text, text + drawn, used - drawn);
        used -= drawn;
        if (size == 0) break;
    }
    std::memcpy(the_writer.pending, text, used);
    the_writer.pending_count = used;
}

void finish_console() {
    if (the_writer.pending_count == 0) return;
    draw_letters(GetStdHandle(STD_ERROR_HANDLE), the_writer.pending, the_writer.pending_count,
                 true);
    the_writer.pending_count = 0;
}

}  // namespace nowstamp
