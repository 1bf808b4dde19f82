// SPDX-License-Identifier: MIT
// A bare name is plain printable ASCII with no space, which no terminal draws
// in two ways and no other name can pass for; any other name is quoted.
#include "services/quoting.h"

#include "services/wtf8.h"

namespace nowstamp {

namespace {

// Escaped, in order: Unicode 15.1's Default_Ignorable_Code_Point
// (DerivedCoreProperties.txt) and White_Space but the space (PropList.txt),
// the controls, and three more blanks and format controls.
struct code_point_range {
    char32_t first;
    char32_t last;
};

constexpr code_point_range escaped_ranges[] = {
    {0x0000, 0x001F},    // C0 controls; White_Space U+0009-000D
    {0x007F, 0x009F},    // DEL, C1 controls; White_Space U+0085
    {0x00A0, 0x00A0},    // White_Space
    {0x00AD, 0x00AD},    // Default_Ignorable
    {0x034F, 0x034F},    // Default_Ignorable
    {0x061C, 0x061C},    // Default_Ignorable
    {0x115F, 0x1160},    // Default_Ignorable
    {0x1680, 0x1680},    // White_Space
    {0x17B4, 0x17B5},    // Default_Ignorable
    {0x180B, 0x180F},    // Default_Ignorable
    {0x2000, 0x200A},    // White_Space
    {0x200B, 0x200F},    // Default_Ignorable
    {0x2028, 0x2029},    // White_Space
    {0x202A, 0x202E},    // Default_Ignorable
    {0x202F, 0x202F},    // White_Space
    {0x205F, 0x205F},    // White_Space
    {0x2060, 0x206F},    // Default_Ignorable
    {0x2800, 0x2800},    // braille pattern blank
    {0x3000, 0x3000},    // White_Space
    {0x3164, 0x3164},    // Default_Ignorable
    {0xFE00, 0xFE0F},    // Default_Ignorable
    {0xFEFF, 0xFEFF},    // Default_Ignorable
    {0xFFA0, 0xFFA0},    // Default_Ignorable
    {0xFFF0, 0xFFF8},    // Default_Ignorable
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // Default_Ignorable
    {0x1D173, 0x1D17A},  // Default_Ignorable
    {0xE0000, 0xE0FFF},  // Default_Ignorable
};

// A byte of no UTF-8 letter is escaped alone, as a terminal in UTF-8 may drop
// it; one in another character set may take any byte from 0x80 up for a C1.
shown_run letter_at(const char* text, const char* end, bool utf8) {
    const auto lead = static_cast<unsigned char>(*text);
    if (lead < 0x80) {
        if (lead < 0x20 || lead == 0x7F || lead == '\\' || lead == '\'') return {0, 1};
        return {1, 0};
    }
    if (!utf8) return {0, 1};
    const wtf8_letter letter = next_letter(text, static_cast<std::size_t>(end - text));
    if (letter.length == 0 || !letter.valid ||
        (letter.code_point >= 0xD800 && letter.code_point <= 0xDFFF)) {
        return {0, 1};
    }
    if (is_never_shown(letter.code_point)) return {0, letter.length};
    return {letter.length, 0};
}

// The letter of byte's C escape, or 0 for a byte written in octal.
char escape_letter(unsigned char byte) {
    switch (byte) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case '\\': return '\\';
    case '\'': return '\'';
    default: return 0;
    }
}

}  // namespace

bool is_plain(const char* name, const char* end) {
    // A leading quote would let a bare name pass for another's quoted form;
    // the empty name is quoted so that it shows.
    if (name == end || name[0] == '\'') return false;
    for (const char* p = name; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte > 0x7E) return false;
    }
    return true;
}

shown_run next_shown_run(const char* text, const char* end, bool utf8) {
    shown_run run = {0, 0};
    while (text + run.as_is != end) {
        const shown_run letter = letter_at(text + run.as_is, end, utf8);
        run.as_is += letter.as_is;
        if (letter.escaped != 0) {
            run.escaped = letter.escaped;
            break;
        }
    }
    return run;
}

std::size_t escape_byte(unsigned char byte, char* out) {
    out[0] = '\\';
    out[1] = escape_letter(byte);
    if (out[1] != 0) return 2;
    // Always three digits, so that a digit after the escape reads as itself.
    out[1] = static_cast<char>('0' + (byte >> 6));
    out[2] = static_cast<char>('0' + ((byte >> 3) & 7));
    out[3] = static_cast<char>('0' + (byte & 7));
    return 4;
}

bool is_never_shown(char32_t c) {
    for (const code_point_range& range : escaped_ranges) {
        if (c < range.first) return false;
        if (c <= range.last) return true;
    }
    return false;
}

}  // namespace nowstamp
