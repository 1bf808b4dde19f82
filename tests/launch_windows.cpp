// SPDX-License-Identifier: MIT
// Test helper: runs a program through CreateProcessW with arguments that may
// hold any UTF-16 units, a lone surrogate among them, and ends with the
// program's exit status.
//
//   launch [--console [--write-only]] PROGRAM ARGUMENT...
//
// Each ARGUMENT is "u" followed by its UTF-16LE bytes in hex, so that every
// unit survives the way here. The program shares the helper's standard
// handles; with --console it runs instead on the helper's console, which is
// then its standard input, output and error, and once it has ended the helper
// prints what the program left on the console's screen: each row from the
// one the cursor was on before to the one it is on after, without trailing
// blanks, as UTF-16LE hex, one line per row. (Wine gives a console to a
// program started on a terminal.) With --write-only the program's output and
// error are a handle of that console opened for writing only, as "2>CON"
// gives it.
//
// Besides the program's status, it ends with 2 when the arguments are wrong,
// 3 when it has no console to run the program on, 4 when it cannot start the
// program, and 5 when the console's screen cannot be read once it has ended;
// for 3, 4 and 5 it prints a line "launch: WHY (error N)" on its standard
// output, N Windows' number for the failure.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring from_hex(const wchar_t* text) {
    std::wstring units;
    auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };
    for (const wchar_t* p = text + 1; p[0] != 0 && p[1] != 0 && p[2] != 0 && p[3] != 0;
         p += 4) {
        units += static_cast<wchar_t>(digit(p[0]) << 4 | digit(p[1]) |
                                      (digit(p[2]) << 4 | digit(p[3])) << 8);
    }
    return units;
}

// Quotes argument as the start-up of the program splits it again.
void append_quoted(std::wstring* line, const std::wstring& argument) {
    if (!line->empty()) *line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        *line += argument;
        return;
    }
    *line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    // So are backslashes before the closing quote.
    line->append(2 * backslashes, L'\\');
    *line += L'"';
}

void print(HANDLE output, const std::string& text) {
    DWORD written = 0;
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Prints why the helper gives up, with the number GetLastError holds, and
// returns status.
int give_up(HANDLE output, int status, const char* why) {
    char number[32];
    wsprintfA(number, " (error %lu)\n", GetLastError());
    print(output, std::string("launch: ") + why + number);
    return status;
}

// Returns whether every row could be read.
bool print_screen(HANDLE output, HANDLE console, SHORT top) {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(console, &screen)) return false;
    std::wstring row(static_cast<std::size_t>(screen.dwSize.X), L' ');
    for (SHORT y = top; y <= screen.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()),
                                         COORD{0, y}, &read)) {
            return false;
        }
        while (read > 0 && row[read - 1] == L' ') --read;
        std::string line;
        char hex[5];
        for (DWORD i = 0; i < read; ++i) {
            const unsigned unit = row[i];
            wsprintfA(hex, "%02x%02x", unit & 0xFF, unit >> 8);
            line += hex;
        }
        print(output, line + "\n");
    }
    return true;
}

}  // namespace

extern "C" int wmain(int count, wchar_t** arguments) {
    int first = 1;
    const bool console = count > first && std::wcscmp(arguments[first], L"--console") == 0;
    if (console) ++first;
    const bool write_only =
        console && count > first && std::wcscmp(arguments[first], L"--write-only") == 0;
    if (write_only) ++first;
    if (count <= first) return 2;
    std::wstring line;
    append_quoted(&line, arguments[first]);
    for (int i = first + 1; i < count; ++i) append_quoted(&line, from_hex(arguments[i]));

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = output;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE screen = INVALID_HANDLE_VALUE;
    SHORT top = 0;
    if (console) {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr);
        HANDLE keys = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                  0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO before;
        if (keys == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &before)) {
            return give_up(output, 3, "no console to run the program on");
        }
        top = before.dwCursorPosition.Y;
        HANDLE given = screen;
        if (write_only) {
            given = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr);
            if (given == INVALID_HANDLE_VALUE) {
                return give_up(output, 3, "no console to open for writing only");
            }
        }
        start.hStdInput = keys;
        start.hStdOutput = given;
        start.hStdError = given;
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &process)) {
        return give_up(output, 4, "the program could not be started");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (console && !print_screen(output, screen, top)) {
        return give_up(output, 5, "the console's screen could not be read");
    }
    return static_cast<int>(status);
}
