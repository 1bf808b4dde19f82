// SPDX-License-Identifier: MIT
// The classification of Windows system error numbers. Only the Windows
// program calls it, but nothing here needs Windows, so the unit tests try it
// on every platform.
#include "services/errors.h"
#include "services/platform_windows.h"

namespace nowstamp {

namespace {

struct os_error_row {
    unsigned long os_error;
    int code;
};

// Windows system error numbers and the codes they stand for. Numbers not
// listed fall to the ranges in classify_os_error.
constexpr os_error_row os_error_map[] = {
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

}  // namespace

void classify_os_error(unsigned long os_error) {
    for (const os_error_row& row : os_error_map) {
        if (row.os_error == os_error) {
            error_code = row.code;
            return;
        }
    }
    if (os_error >= 19 && os_error <= 36) {
        error_code = 13;  // the sharing and lock violations
    } else if (os_error >= 188 && os_error <= 202) {
        error_code = 8;  // the bad executable formats
    } else {
        error_code = 22;
    }
}

}  // namespace nowstamp
