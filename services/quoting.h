// SPDX-License-Identifier: MIT
// How a name shows on a terminal: as it is when it is plain, or else quoted,
// with C escapes for what a terminal would act on, hide or draw as a blank.
#pragma once

#include <cstddef>

namespace nowstamp {

// Whether the name from name to end is shown as it is: not empty, every byte
// printable ASCII but the space (0x21 to 0x7E), and no quote first.
bool is_plain(const char* name, const char* end);

// How the quoted form of the bytes from text to end begins: a run of bytes
// shown as they are, then the bytes of one letter shown escaped (none at the
// end). On a terminal that reads no UTF-8 every byte from 0x80 up is escaped.
struct shown_run {
    std::size_t as_is;
    std::size_t escaped;
};
shown_run next_shown_run(const char* text, const char* end, bool utf8);

// Writes the escape that shows byte, a C letter escape or three octal digits,
// to out, which holds 4 bytes; returns its length.
std::size_t escape_byte(unsigned char byte, char* out);

// Whether a terminal is never given the code point as it is, but escaped:
// a control, or what it draws as nothing or as a blank.
bool is_never_shown(char32_t code_point);

}  // namespace nowstamp
