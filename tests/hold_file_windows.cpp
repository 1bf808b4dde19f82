// SPDX-License-Identifier: MIT
// Test helper: holds a file open without sharing it, until its standard input
// closes. It says "held" on standard output once the file is held. Given a
// name under \\.\pipe\, it serves a named pipe of that name instead.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool pipe = std::strncmp(argv[1], "\\\\.\\pipe\\", 9) == 0;
    HANDLE file = pipe ? CreateNamedPipeA(argv[1], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                          PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr)
                       : CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &count, nullptr);
    char byte;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count > 0) {
    }
    CloseHandle(file);
    return 0;
}
