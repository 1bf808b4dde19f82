// SPDX-License-Identifier: MIT
// A console draws characters, not bytes, so it is given UTF-16: a name shows
// as typed, whatever the code page. Files, pipes and NUL take the bytes.
#include <windows.h>

#include <cstring>

#include "services/platform.h"
#include "services/wtf8.h"

namespace nowstamp {

namespace {

enum class output_kind { unknown, console, other };

bool is_console() {
    // Nothing in nowstamp changes the error output while it runs.
    static output_kind kind = output_kind::unknown;
    if (kind == output_kind::unknown) {
        // GetConsoleMode needs read access, which "2>CON" lacks; drawing
        // nothing succeeds on every console and fails on NUL.
        HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        DWORD drawn = 0;
        kind = GetConsoleMode(output, &mode) != 0 ||
                       WriteConsoleW(output, L"", 0, &drawn, nullptr) != 0
                   ? output_kind::console
                   : output_kind::other;
    }
    return kind == output_kind::console;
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
        if (!WriteConsoleW(console, reinterpret_cast<const WCHAR*>(units), count, &written,
                           nullptr) ||
            written == 0) {
            return;
        }
        units += written;
        count -= written;
    }
}

// Draws the whole letters of text, at most 512 bytes, and when last is set
// the rest too; returns the bytes drawn.
std::size_t draw_letters(HANDLE console, const char* text, std::size_t size, bool last) {
    // A letter never takes more UTF-16 units than bytes.
    char16_t wide[512];
    char16_t* next = wide;
    std::size_t done = 0;
    while (done < size) {
        wtf8_letter letter = next_letter(text + done, size - done);
        if (letter.length == 0) {
            // A broken letter, as the console draws one.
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

// Returns how many bytes are left: a letter that the end of text cut off.
std::size_t send(HANDLE output, char* text, std::size_t used, bool last) {
    if (used == 0) return 0;
    if (!is_console()) {
        write_all(output, text, static_cast<DWORD>(used));
        return 0;
    }
    const std::size_t drawn = draw_letters(output, text, used, last);
    std::memmove(text, text + drawn, used - drawn);
    return used - drawn;
}

// Sends bytes in text mode, a piece at a time; a letter cut off at the end
// waits for the next call, or at_end, when it is drawn as it stands.
void send_text(const char* bytes, std::size_t size, bool at_end) {
    static char pending[3];
    static std::size_t pending_count = 0;
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    char text[512];
    std::size_t used = pending_count;
    std::memcpy(text, pending, used);
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof text) used = send(output, text, used, false);
        if (bytes[i] == '\n') text[used++] = '\r';
        text[used++] = bytes[i];
    }
    used = send(output, text, used, at_end);
    std::memcpy(pending, text, used);
    pending_count = used;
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
    return true;
}

void write_error_output(const char* bytes, std::size_t size) {
    send_text(bytes, size, false);
}

void exit_process(int status) {
    send_text(nullptr, 0, true);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace nowstamp
