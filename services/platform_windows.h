// SPDX-License-Identifier: MIT
// What the Windows backend shows beyond the portable platform calls.
#pragma once

namespace nowstamp {

// Sets error_code from a Windows system error number (os_errors_windows.cpp).
void classify_os_error(unsigned long os_error);

// Draws whatever start of a letter still waits for the console that is the
// error output, as U+FFFD, as the console would draw a broken letter
// (output_windows.cpp).
void finish_console();

}  // namespace nowstamp
