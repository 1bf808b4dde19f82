// SPDX-License-Identifier: MIT
// The command line is taken in UTF-16, so that no code page changes a name,
// and made WTF-8 once, here; the open turns it back into the same UTF-16.
#include <windows.h>

#include "command/driver.h"
#include "services/error_stream.h"
#include "services/errors.h"
#include "services/wtf8.h"

// No wildcard expansion, whatever the toolchain's default.
extern "C" {
int _dowildcard = 0;
}

namespace {

const char16_t* units_of(const wchar_t* argument) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows has 16-bit wchar_t");
    return reinterpret_cast<const char16_t*>(argument);
}

}  // namespace

extern "C" int wmain(int count, wchar_t** arguments) {
    // One block holds the new vector and every name in it.
    std::size_t size = (static_cast<std::size_t>(count) + 1) * sizeof(char*);
    for (int i = 0; i < count; ++i) size += nowstamp::wtf8_size(units_of(arguments[i])) + 1;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block == nullptr) {
        // The names never reached the command, so it was not carried out.
        nowstamp::classify_os_error(ERROR_NOT_ENOUGH_MEMORY);
        nowstamp::report_error("nowstamp");
        nowstamp::end_process(-1);
    }
    auto** names = static_cast<char**>(block);
    char* next = reinterpret_cast<char*>(names + count + 1);
    for (int i = 0; i < count; ++i) {
        names[i] = next;
        next = nowstamp::to_wtf8(units_of(arguments[i]), next);
    }
    names[count] = nullptr;
    nowstamp::run_command(count, names);
}
