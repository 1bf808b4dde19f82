// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdlib>

#include "support.h"

namespace nowstamp_test {

// Backs the test support with Win32 calls: the process's standard error handle is swapped for a
// temporary file that can be read back, and file times are converted between FILETIME and
// nanoseconds since 1970. The capture functions share two handles, so start_capture comes first,
// stop_capture last, and captures cannot nest.
const char* const line_end = "\r\n";

namespace {

HANDLE capture_file = INVALID_HANDLE_VALUE;
HANDLE saved_error_output = INVALID_HANDLE_VALUE;

// FILETIME counts 100 ns ticks from 1601, so the ticks up to 1970 come off before scaling:
// 116444736000000001 gives 100.
std::int64_t nanoseconds_since_1970(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return (static_cast<std::int64_t>(ticks.QuadPart) - 116444736000000000LL) * 100;
}

// Whatever is finer than a tick is dropped: 1999 ns becomes 19 ticks past 1970 and reads back as
// 1900.
FILETIME file_time_of(std::int64_t nanoseconds) {
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(nanoseconds / 100 + 116444736000000000LL);
    FILETIME time;
    time.dwLowDateTime = ticks.LowPart;
    time.dwHighDateTime = ticks.HighPart;
    return time;
}

}  // namespace

void start_capture() {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "nst", 0, name) == 0) {
        std::abort();
    }
    // GetTempFileNameA, given 0, has already created the file, hence CREATE_ALWAYS; it is deleted
    // when its last handle closes.
    capture_file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (capture_file == INVALID_HANDLE_VALUE) std::abort();
    saved_error_output = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, capture_file);
}

std::string captured() {
    std::string bytes;
    char piece[8192];
    DWORD got = 0;
    OVERLAPPED at = {};
    for (;;) {
        // Each read starts at the offset in at, so every call returns the whole capture from byte
        // 0; a read at the end fails or gets nothing, which ends the loop.
        if (!ReadFile(capture_file, piece, sizeof piece, &got, &at) || got == 0) break;
        bytes.append(piece, got);
        at.Offset += got;
    }
    // Later writes go on at the end, not where the reading stopped.
    SetFilePointer(capture_file, 0, nullptr, FILE_END);
    return bytes;
}

void stop_capture() {
    SetStdHandle(STD_ERROR_HANDLE, saved_error_output);
    CloseHandle(capture_file);
}

bool read_file_times(const std::string& path, file_times* times) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    times->access = nanoseconds_since_1970(data.ftLastAccessTime);
    times->write = nanoseconds_since_1970(data.ftLastWriteTime);
    return true;
}

bool set_file_times(const std::string& path, const file_times& times) {
    // Backup semantics let a folder be opened too.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const FILETIME access = file_time_of(times.access);
    const FILETIME write = file_time_of(times.write);
    // The null leaves the creation time as it was.
    const bool set = SetFileTime(file, nullptr, &access, &write) != 0;
    CloseHandle(file);
    return set;
}

std::int64_t now_nanoseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return nanoseconds_since_1970(now);
}

}  // namespace nowstamp_test
