// SPDX-License-Identifier: MIT
// The Windows side of nowstamp's platform calls.
#include <windows.h>

#include "services/errors.h"
#include "services/platform.h"

// The start-up passes the command line on as it was split, with no wildcard
// expansion, whatever the toolchain's default.
extern "C" {
int _dowildcard = 0;
}

namespace nowstamp {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;

HANDLE handle_of(native_file file) {
    return reinterpret_cast<HANDLE>(file);
}

// A 32-bit program on 64-bit Windows has System32 sent to SysWOW64, which
// would stamp another file than the one named, or miss one that exists.
// Nothing is loaded after the first open, so redirection can stay off.
void see_the_real_file_system() {
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        PVOID previous = nullptr;
        Wow64DisableWow64FsRedirection(&previous);
    }
}

}  // namespace

int open_for_stamping(const char* path, native_file* file) {
    static bool redirection_settled = false;
    if (!redirection_settled) {
        see_the_real_file_system();
        redirection_settled = true;
    }
    // Read and write access to a file that must exist already, shared for
    // both, so that readers and writers elsewhere keep working. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder is refused.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        classify_os_error(GetLastError());
        return -1;
    }
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        // Take the reason before CloseHandle can overwrite it.
        DWORD reason = GetLastError();
        CloseHandle(handle);
        // NUL, COM1, a console or a pipe opens, but has no times to set: a
        // "stamp" of it would report success for a file never touched.
        if (type == FILE_TYPE_UNKNOWN) {
            classify_os_error(reason);
        } else {
            error_code = 22;
        }
        return -1;
    }
    *file = reinterpret_cast<native_file>(handle);
    return 0;
}

int set_file_times(native_file file, std::int64_t seconds) {
    ULARGE_INTEGER ticks;
    ticks.QuadPart =
        static_cast<ULONGLONG>((seconds + seconds_from_1601_to_1970) * ticks_per_second);
    FILETIME when;
    when.dwLowDateTime = ticks.LowPart;
    when.dwHighDateTime = ticks.HighPart;
    return SetFileTime(handle_of(file), nullptr, &when, &when) ? 0 : -1;
}

void close_file(native_file file) {
    CloseHandle(handle_of(file));
}

int current_time(std::int64_t* seconds) {
    // Universal time straight from the system clock, which cannot fail: a
    // round trip through local time would follow TZ one way and the
    // system's zone the other.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    *seconds = static_cast<std::int64_t>(ticks.QuadPart) / ticks_per_second -
               seconds_from_1601_to_1970;
    return 0;
}

bool error_output_is_character_device() {
    return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

bool error_output_is_terminal() {
    // NUL is a character device but no console.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

void write_all(HANDLE output, const char* bytes, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, size, &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

// A console draws characters, not bytes: what goes to one is converted from
// the active code page to UTF-16 and written with WriteConsoleW. A letter is
// never cut between two conversions, so the bytes of one that the end of a
// write splits wait here for the rest.
char console_pending[4];
DWORD console_pending_count = 0;

// The number of bytes of the letter that starts at bytes, or 0 when the
// letter goes on past the end of the bytes given.
DWORD letter_length(const unsigned char* bytes, DWORD available, UINT code_page) {
    const unsigned char lead = bytes[0];
    DWORD length = 1;
    if (code_page == CP_UTF8) {
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    } else if (IsDBCSLeadByteEx(code_page, lead)) {
        length = 2;
    }
    for (DWORD i = 1; i < length; ++i) {
        if (i == available) return 0;
        // A broken sequence ends here; the conversion shows it as U+FFFD.
        if (code_page == CP_UTF8 && (bytes[i] & 0xC0) != 0x80) return 1;
    }
    return length;
}

// Draws the whole letters at the start of text on console, or all of it when
// nothing more is to come; returns how many bytes that took.
DWORD draw_letters(HANDLE console, const char* text, DWORD size, bool last) {
    static const UINT code_page = GetACP();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    DWORD whole = last ? size : 0;
    while (whole < size) {
        DWORD length = letter_length(bytes + whole, size - whole, code_page);
        if (length == 0) break;
        whole += length;
    }
    // A byte never makes more than one UTF-16 unit.
    WCHAR wide[1024];
    int count = whole == 0 ? 0
                           : MultiByteToWideChar(code_page, 0, text, static_cast<int>(whole),
                                                 wide, static_cast<int>(sizeof wide / sizeof *wide));
    const WCHAR* next = wide;
    while (count > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, next, static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            break;
        }
        next += written;
        count -= static_cast<int>(written);
    }
    return whole;
}

// Sends text, already in text mode, to the error output; returns how many of
// its bytes went. A console may keep back the start of a letter.
DWORD send_text(HANDLE output, bool console, const char* text, DWORD size) {
    if (console) return draw_letters(output, text, size, false);
    write_all(output, text, size);
    return size;
}

bool is_console(HANDLE output) {
    // NUL is a character device but no console: it takes bytes, as files
    // and pipes do.
    static const bool console = [output] {
        DWORD mode = 0;
        return GetConsoleMode(output, &mode) != 0;
    }();
    return console;
}

}  // namespace

void write_error_output(const char* bytes, std::size_t size) {
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    const bool console = is_console(output);
    char text[1024];
    DWORD used = console_pending_count;
    CopyMemory(text, console_pending, used);
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof text) {
            DWORD sent = send_text(output, console, text, used);
            MoveMemory(text, text + sent, used - sent);
            used -= sent;
        }
        // Text mode: each line feed goes out as carriage return and line feed.
        if (bytes[i] == '\n') text[used++] = '\r';
        text[used++] = bytes[i];
    }
    DWORD sent = send_text(output, console, text, used);
    console_pending_count = used - sent;
    CopyMemory(console_pending, text + sent, console_pending_count);
}

void exit_process(int status) {
    // Whatever is left of a broken letter is drawn, as the console would.
    if (console_pending_count > 0) {
        draw_letters(GetStdHandle(STD_ERROR_HANDLE), console_pending, console_pending_count,
                     true);
    }
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace nowstamp
