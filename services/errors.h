// SPDX-License-Identifier: MIT
// The codes a failure leaves, their texts, the report line, and the
// classifiers, the one place that sets error_code.
#pragma once

namespace nowstamp {

// The last failure's code; 0 at start, never cleared by a success.
extern int error_code;

// Texts of codes 0 to 42; any other code reads as "Unknown error".
extern const char* const error_messages[43];

const char* error_message(int code);

// Writes "prefix: text of error_code\n" straight to the error output, past
// the error stream; no "prefix: " for an absent or empty prefix.
void report_error(const char* prefix);

// Sets error_code from a Windows system error number.
void classify_os_error(unsigned long os_error);

// Sets error_code from an errno, ending as on Windows where users meet it: a
// missing name is 2, a refusal of any kind 13.
void classify_errno(int number);

// Sets error_code for a file that opened but could not be stamped: 22.
void classify_failed_stamp();

}  // namespace nowstamp
