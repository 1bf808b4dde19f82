// SPDX-License-Identifier: MIT
// What the files of the Windows backend share beyond the portable platform
// calls: the console writer, which lives in console_windows.cpp.
#pragma once

#include <cstddef>

namespace nowstamp {

// Whether the error output is a console. The system is asked at the first
// call and the answer kept: nothing in nowstamp changes the error output
// while it runs.
bool error_output_is_console();

// Draws bytes, in WTF-8 and with "\n" line ends, on the console that is the
// error output, as UTF-16 text with "\r\n" line ends. The start of a letter
// that the end of bytes cuts off waits for the next call.
void write_to_console(const char* bytes, std::size_t size);

// Draws whatever start of a letter is still waiting, as U+FFFD, as the
// console would draw a broken letter.
void finish_console();

}  // namespace nowstamp
