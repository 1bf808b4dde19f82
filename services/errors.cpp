// SPDX-License-Identifier: MIT
#include "services/errors.h"

#include <errno.h>

#include <cstddef>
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

namespace {

struct error_row {
    unsigned long number;
    int code;
};

// Windows system error numbers and the codes they stand for. Numbers not
// listed fall to the ranges in classify_os_error.
constexpr error_row os_error_map[] = {
    {1, 22},    // invalid function
    {2, 2},     // file not found
    {3, 2},     // path not found
    {4, 24},    // too many open files
    {5, 13},    // access denied
    {6, 9},     // invalid handle
    {7, 12},    // storage control blocks destroyed
    {8, 12},    // not enough memory
    {9, 12},    // invalid storage block
    {10, 7},    // bad environment
    {11, 8},    // bad program format
    {12, 22},   // invalid access
    {13, 22},   // invalid data
    {15, 2},    // invalid drive
    {16, 13},   // current directory
    {17, 18},   // not same device
    {18, 2},    // no more files
    {33, 13},   // lock violation
    {53, 2},    // network path not found
    {65, 13},   // network access denied
    {67, 2},    // network name not found
    {80, 17},   // file exists
    {82, 13},   // cannot make
    {83, 13},   // fail on interrupt 24
    {87, 22},   // invalid parameter
    {89, 11},   // no process slots
    {108, 13},  // drive locked
    {109, 32},  // broken pipe
    {112, 28},  // disk full
    {114, 9},   // invalid target handle
    {128, 10},  // no child processes to wait for
    {129, 10},  // child not complete
    {130, 9},   // direct access handle
    {131, 22},  // negative seek
    {132, 13},  // seek on device
    {145, 41},  // directory not empty
    {158, 13},  // not locked
    {161, 2},   // bad path name
    {164, 11},  // no more threads
    {167, 13},  // lock failed
    {183, 17},  // already exists
    {206, 2},   // file name or extension too long
    {215, 11},  // nesting not allowed
    {1816, 12}, // not enough quota
};

// The errno values an open meets and their codes; any other is 22.
constexpr error_row errno_map[] = {
    {ENOENT, 2}, {ENOTDIR, 2}, {ENAMETOOLONG, 2},
    {EACCES, 13}, {EPERM, 13}, {EISDIR, 13}, {EROFS, 13}, {ETXTBSY, 13},
    {EINTR, 4}, {EIO, 5}, {ENXIO, 6}, {EAGAIN, 11}, {ENOMEM, 12}, {EBUSY, 16},
    {ENODEV, 19}, {ENFILE, 23}, {EMFILE, 24}, {EFBIG, 27}, {EOVERFLOW, 27},
    {ENOSPC, 28},
#ifdef EDQUOT  // Windows' C library has no quotas
    {EDQUOT, 28},
#endif
};

// The code of number's row, or fallback.
template <std::size_t rows>
int code_of(const error_row (&map)[rows], unsigned long number, int fallback) {
    for (const error_row& row : map) {
        if (row.number == number) return row.code;
    }
    return fallback;
}

}  // namespace

void classify_os_error(unsigned long os_error) {
    int fallback = 22;
    if (os_error >= 19 && os_error <= 36) {
        fallback = 13;  // the sharing and lock violations
    } else if (os_error >= 188 && os_error <= 202) {
        fallback = 8;  // the bad executable formats
    }
    error_code = code_of(os_error_map, os_error, fallback);
}

void classify_errno(int number) {
    // A negative number, no errno, wraps to one no row holds.
    error_code = code_of(errno_map, static_cast<unsigned long>(number), 22);
}

void classify_failed_stamp() {
    error_code = 22;
}

}  // namespace nowstamp
