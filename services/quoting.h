// SPDX-License-Identifier: MIT
// How a name shows on a terminal: as it is when plain, else quoted, with C
// escapes for what a terminal would act on, hide or draw as a blank.
#pragma once

#include <cstddef>

namespace nowstamp {

// Not empty, printable ASCII but the space throughout, and no quote first.
bool is_plain(const char* name, const char* end);

// How the quoted form of text begins: bytes shown as they are, then the bytes
// of one letter shown escaped (none at the end).
struct shown_run {
    std::size_t as_is;
    std::size_t escaped;
};
shown_run next_shown_run(const char* text, const char* end, bool utf8);

// Writes byte's C letter escape or three octal digits to out, which holds 4
// bytes; returns the length.
std::size_t escape_byte(unsigned char byte, char* out);

// A control, or what a terminal draws as nothing or as a blank.
bool is_never_shown(char32_t code_point);

}  // namespace nowstamp
