// SPDX-License-Identifier: MIT
// The codes a failure leaves behind, their texts, the report line, and the
// classifiers that turn a platform's reasons into codes: the one place that
// sets error_code.
#pragma once

namespace nowstamp {

// Code of the last failure; 0 at start, set by failing operations and never
// cleared by successful ones.
extern int error_code;

// Texts of codes 0 to 42; any other code reads as "Unknown error".
extern const char* const error_messages[43];

// The text that report_error prints for code.
const char* error_message(int code);

// Writes "prefix: text of error_code\n" straight to the error output, past
// the error stream; an absent or empty prefix leaves out the "prefix: ".
void report_error(const char* prefix);

// Sets error_code from a Windows system error number.
void classify_os_error(unsigned long os_error);

// Sets error_code from an errno. The reasons a user meets every day end as on
// Windows: a missing name is 2, a refusal of any kind 13; the rest 22.
void classify_errno(int number);

// Sets error_code for a file that opened but could not be stamped: 22,
// whatever the platform's reason.
void classify_failed_stamp();

}  // namespace nowstamp
