// SPDX-License-Identifier: MIT
// Windows names as bytes: WTF-8, UTF-8 that also carries a lone surrogate, so
// that every name comes back to the UTF-16 it came from.
#pragma once

#include <cstddef>

namespace nowstamp {

// The bytes of the WTF-8 form of the zero-terminated units, less the
// terminator.
std::size_t wtf8_size(const char16_t* units);

// Writes that form and its terminator to out; returns the byte after it.
char* to_wtf8(const char16_t* units, char* out);

// Writes code_point in UTF-8 (WTF-8 for a surrogate), at most 4 bytes, to
// out; returns the byte after it.
char* put_utf8(char32_t code_point, char* out);

// One letter of WTF-8: a code point, or a lone surrogate standing for itself.
struct wtf8_letter {
    char32_t code_point;
    std::size_t length;  // 0 when the bytes end inside the letter
    bool valid;          // false, length 1, for a broken or overlong letter
};

// The letter at the start of the size bytes of text, size > 0.
wtf8_letter next_letter(const char* text, std::size_t size);

// Writes code_point as one UTF-16 unit, or a pair past U+FFFF; returns the
// unit after it.
char16_t* put_utf16(char32_t code_point, char16_t* out);

// Decodes the zero-terminated WTF-8 name into out, terminator included.
// Returns 0, or -1 for no WTF-8 or more than capacity units.
int to_utf16(const char* name, char16_t* out, std::size_t capacity);

}  // namespace nowstamp
