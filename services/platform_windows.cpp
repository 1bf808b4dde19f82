// SPDX-License-Identifier: MIT
// The Windows side of nowstamp's platform calls: opening, stamping, the clock
// and the end of the process. The error output has a file of its own,
// output_windows.cpp.
#include <windows.h>

#include "services/errors.h"
#include "services/platform.h"
#include "services/platform_windows.h"
#include "services/wtf8.h"

namespace nowstamp {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;

HANDLE handle_of(native_file file) {
    // A HANDLE held as an integer, as native_file holds it, and back.
    return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

// The one change nowstamp makes to its own process on Windows, made before
// the first open and only then, so that a run that opens nothing never pays
// for it. A 32-bit program on 64-bit Windows has System32 sent to SysWOW64,
// which would stamp another file than the one named, or miss one that
// exists. Nothing is loaded after the first open, so redirection can stay
// off.
void set_up_for_opening() {
    static bool done = false;
    if (done) return;
    done = true;
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        PVOID previous = nullptr;
        Wow64DisableWow64FsRedirection(&previous);
    }
}

// The name being opened, back in the UTF-16 it came in: as long as the
// longest path Windows takes, and fixed, so that no name costs an
// allocation.
char16_t wide_name[32768];

}  // namespace

int open_for_stamping(const char* path, native_file* file) {
    set_up_for_opening();
    // A name longer than any path, or bytes that are no WTF-8 and so never
    // came from a command line, name no file.
    if (to_utf16(path, wide_name, sizeof wide_name / sizeof *wide_name) != 0) {
        classify_os_error(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    // Read and write access to a file that must exist already, shared for
    // both, so that readers and writers elsewhere keep working. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder is refused. The units are read as
    // WCHAR only by the system.
    HANDLE handle = CreateFileW(reinterpret_cast<const WCHAR*>(wide_name),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

int current_time(native_file /*file*/, std::int64_t* seconds) {
    // SetFileTime has no "now" for a share's server to fill in, so every
    // file is stamped by this machine's clock. Universal time straight from
    // the system clock, which cannot fail: a round trip through local time
    // would follow TZ one way and the system's zone the other.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    *seconds = static_cast<std::int64_t>(ticks.QuadPart) / ticks_per_second -
               seconds_from_1601_to_1970;
    return 0;
}

void exit_process(int status) {
    // Whatever is left of a broken letter is drawn, as the console would.
    finish_console();
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace nowstamp
