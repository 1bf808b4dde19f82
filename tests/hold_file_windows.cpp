// SPDX-License-Identifier: MIT
// Test helper: holds a file open until its standard input closes, saying
// "held" on standard output once it is held. Alone, the name is held for
// reading without sharing it; after "--shared-writer" it is held for writing
// while sharing both reading and writing, as an editor or a log writer
// might; after "--shared-reader" for reading, sharing reading only; after
// "--open-reader" for reading, sharing reading, writing and deleting; after
// "--deleter" for reading and deleting, sharing all three; after
// "--attributes" for reading its attributes alone, sharing nothing. Given
// a name under \\.\pipe\, it serves a named pipe of that name instead.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    const char* how = argc == 3 ? argv[1] : "";
    if (argc != 2 && argc != 3) return 2;
    DWORD access = GENERIC_READ;
    DWORD sharing = 0;
    if (std::strcmp(how, "--shared-writer") == 0) {
        access = GENERIC_WRITE;
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (std::strcmp(how, "--shared-reader") == 0) {
        sharing = FILE_SHARE_READ;
    } else if (std::strcmp(how, "--open-reader") == 0) {
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (std::strcmp(how, "--deleter") == 0) {
        access = GENERIC_READ | DELETE;
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (std::strcmp(how, "--attributes") == 0) {
        access = FILE_READ_ATTRIBUTES;
    } else if (argc == 3) {
        return 2;
    }
    const char* name = argv[argc - 1];
    const bool pipe = std::strncmp(name, "\\\\.\\pipe\\", 9) == 0;
    HANDLE file = pipe ? CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                          PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr)
                       : CreateFileA(name, access, sharing, nullptr, OPEN_EXISTING,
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
