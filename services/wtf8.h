// SPDX-License-Identifier: MIT
// Windows names as bytes: WTF-8, which is UTF-8 that also carries a lone
// surrogate, so that every name Windows can hold comes back to the same
// UTF-16 it came from. The portable code passes these bytes on unchanged.
#pragma once

#include <cstddef>

namespace nowstamp {

// The bytes of the WTF-8 form of the zero-terminated UTF-16 units, without
// the terminator.
std::size_t wtf8_size(const char16_t* units);

// Writes the WTF-8 form of the zero-terminated units, terminator included,
// to out, which holds wtf8_size(units) + 1 bytes. Returns the byte after it.
char* to_wtf8(const char16_t* units, char* out);

// Writes code_point to out in UTF-8, a lone surrogate as WTF-8 has it: at
// most 4 bytes. Returns the byte after it.
char* put_utf8(char32_t code_point, char* out);

// One letter of WTF-8: a code point, or a lone surrogate standing for itself.
struct wtf8_letter {
    char32_t code_point;
    // The bytes it took; 0 when the bytes given end inside it.
    std::size_t length;
    // False for a byte that starts no letter, or a letter broken off or
    // written long: its length is then 1.
    bool valid;
};

// The letter at the start of the size bytes of text, size > 0.
wtf8_letter next_letter(const char* text, std::size_t size);

// Writes code_point to out as UTF-16, a surrogate pair past U+FFFF and any
// other value as one unit; returns the unit after it.
char16_t* put_utf16(char32_t code_point, char16_t* out);

// Decodes the zero-terminated WTF-8 name into out, terminator included.
// Returns 0, or -1 when the name is no WTF-8 or needs more than capacity
// units.
int to_utf16(const char* name, char16_t* out, std::size_t capacity);

}  // namespace nowstamp
