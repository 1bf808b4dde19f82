// SPDX-License-Identifier: MIT
// The error output on Windows: what it is, and how bytes reach it. Files,
// pipes and NUL take bytes through WriteFile. A console draws characters, not
// bytes, so reports go to it as UTF-16 through WriteConsoleW: a name shows as
// typed, whatever the console's code page.
#include <windows.h>

#include <cstring>

#include "services/platform.h"
#include "services/platform_windows.h"
#include "services/wtf8.h"

namespace nowstamp {

namespace {

// Everything the error output keeps from one write to the next.
struct error_output {
    enum kind_type { unknown, console, other };
    kind_type kind = unknown;
    // The bytes of a letter that the end of a write to the console cut off:
    // never a whole one, so at most three.
    char pending[3] = {};
    std::size_t pending_count = 0;
};

error_output the_output;

// Whether the error output is a console. The system is asked at the first
// call and the answer kept: nothing in nowstamp changes the error output
// while it runs.
bool is_console() {
    if (the_output.kind == error_output::unknown) {
        // GetConsoleMode needs read access, which a console opened for
        // writing only ("2>CON") lacks; drawing nothing succeeds on every
        // console output, and fails on NUL, which is a character device but
        // no console and takes bytes, as files and pipes do.
        HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        DWORD drawn = 0;
        the_output.kind = GetConsoleMode(output, &mode) != 0 ||
                                  WriteConsoleW(output, L"", 0, &drawn, nullptr) != 0
                              ? error_output::console
                              : error_output::other;
    }
    return the_output.kind == error_output::console;
}

void write_all(HANDLE output, const char* bytes, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, size, &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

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

// Draws the whole letters at the start of the size bytes of text, at most
// 512, and when last is set the rest too; returns how many bytes that took.
std::size_t draw_letters(HANDLE console, const char* text, std::size_t size, bool last) {
    // A letter never takes more UTF-16 units than bytes.
    char16_t wide[512];
    char16_t* next = wide;
    std::size_t done = 0;
    while (done < size) {
        wtf8_letter letter = next_letter(text + done, size - done);
        if (letter.length == 0) {
            if (!last) break;
            letter = {0xFFFD, size - done, false};
        }
        // A lone surrogate is drawn as itself, as the name held it.
        next = put_utf16(letter.code_point, next);
        done += letter.length;
    }
    draw(console, wide, static_cast<DWORD>(next - wide));
    return done;
}

// Sends the used bytes of text on; returns how many are left at its start:
// on a console, the start of a letter that the end of text cut off.
std::size_t send(HANDLE output, char* text, std::size_t used) {
    if (!is_console()) {
        write_all(output, text, static_cast<DWORD>(used));
        return 0;
    }
    const std::size_t drawn = draw_letters(output, text, used, false);
    std::memmove(text, text + drawn, used - drawn);
    return used - drawn;
}

}  // namespace

bool error_output_is_character_device() {
    return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

bool error_output_is_terminal() {
    // A console is what a person reads; NUL is a character device but none.
    return is_console();
}

bool error_output_takes_utf8() {
    // A console draws the UTF-16 it is given; no locale comes into it.
    return true;
}

void write_error_output(const char* bytes, std::size_t size) {
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    // In text mode, as files, pipes and consoles alike get it: each line feed
    // goes out as carriage return and line feed. The waiting start of a
    // letter comes first, then the new bytes, a piece at a time.
    char text[512];
    std::size_t used = the_output.pending_count;
    std::memcpy(text, the_output.pending, used);
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof text) used = send(output, text, used);
        if (bytes[i] == '\n') text[used++] = '\r';
        text[used++] = bytes[i];
    }
    used = send(output, text, used);
    std::memcpy(the_output.pending, text, used);
    the_output.pending_count = used;
}

void finish_console() {
    if (the_output.pending_count == 0) return;
    draw_letters(GetStdHandle(STD_ERROR_HANDLE), the_output.pending, the_output.pending_count,
                 true);
    the_output.pending_count = 0;
}

}  // namespace nowstamp
