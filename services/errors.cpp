// SPDX-License-Identifier: MIT
#include "services/errors.h"

#include <cstring>

#include "services/platform.h"

namespace nowstamp {

int error_code = 0;

const char* const error_messages[43] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

const char* error_message(int code) {
    if (code < 0 || code > 42) return "Unknown error";
    return error_messages[code];
}

void report_error(const char* prefix) {
    // Each piece goes out at once, ahead of anything the error stream holds.
    if (prefix != nullptr && prefix[0] != '\0') {
        write_error_output(prefix, std::strlen(prefix));
        write_error_output(": ", 2);
    }
    const char* text = error_message(error_code);
    write_error_output(text, std::strlen(text));
    write_error_output("\n", 1);
}

}  // namespace nowstamp
