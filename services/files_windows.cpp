// SPDX-License-Identifier: MIT
#include <windows.h>

#include "services/errors.h"
#include "services/platform.h"
#include "services/wtf8.h"

namespace nowstamp {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;

HANDLE handle_of(native_file file) {
    return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

// WOW64 sends System32 to SysWOW64, another file than the one named. Nothing
// is loaded after the first open, so redirection goes off then.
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

opened_file refused(unsigned long error) {
    return {0, file_clock::this_machine, error, 0};
}

}  // namespace

opened_file open_for_stamping(const char* path) {
    set_up_for_opening();
    // Fixed, as long as the longest path: no name costs an allocation. Bytes
    // of no WTF-8 never came from a command line, and name no file.
    static char16_t wide_name[32768];
    if (to_utf16(path, wide_name, sizeof wide_name / sizeof *wide_name) != 0) {
        return refused(ERROR_FILENAME_EXCED_RANGE);
    }
    // Shared, so readers and writers elsewhere keep working; a folder, with
    // no FILE_FLAG_BACKUP_SEMANTICS, is refused.
    HANDLE handle = CreateFileW(reinterpret_cast<const WCHAR*>(wide_name),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return refused(GetLastError());
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        // NUL, COM1, a console or a pipe has no times: an invalid function.
        const DWORD reason = type == FILE_TYPE_UNKNOWN ? GetLastError() : NO_ERROR;
        CloseHandle(handle);
        return refused(reason != NO_ERROR ? reason : ERROR_INVALID_FUNCTION);
    }
    // SetFileTime has no "now" for a share's server to fill in.
    return {reinterpret_cast<native_file>(handle), file_clock::this_machine, 0, 0};
}

void classify_platform_error(unsigned long error) {
    classify_os_error(error);
}

int read_clock(std::int64_t* seconds) {
    // Universal time: through local time it would follow TZ one way and the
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

int file_system_now(native_file /*file*/, unsigned /*file_system*/, std::int64_t* /*seconds*/) {
    // Never asked: every open says this machine's clock dates the file.
    return -1;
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

}  // namespace nowstamp
