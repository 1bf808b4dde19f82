// SPDX-License-Identifier: MIT
#include "services/wtf8.h"

#include <cstring>

namespace nowstamp {

namespace {

// Converts names between zero-terminated UTF-16 and WTF-8 bytes, one code point at a time, with no
// state kept between calls. On the way out, next_code_point joins surrogate pairs and put_utf8
// writes the result; on the way back, next_letter checks and decodes a letter and put_utf16 writes
// its units. A caller of to_wtf8 must bring wtf8_size bytes and one more for the terminator, as
// only to_utf16 checks its room.
bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A pair makes one code point, a surrogate without its partner stands alone.
char32_t next_code_point(const char16_t* units, std::size_t* taken) {
    const char32_t first = units[0];
    // Reading units[1] stays inside the string: after a high surrogate comes at worst the
    // terminating zero, which is no low surrogate.
    if (is_high_surrogate(first) && is_low_surrogate(units[1])) {
        *taken = 2;
        // D83D DE42 gives 0x10000 + 0xF400 + 0x242, which is U+1F642.
        return 0x10000 + ((first - 0xD800) << 10) + (units[1] - 0xDC00);
    }
    *taken = 1;
    return first;
}

std::size_t encoded_size(char32_t code_point) {
    if (code_point < 0x80) return 1;
    if (code_point < 0x800) return 2;
    if (code_point < 0x10000) return 3;
    return 4;
}

}  // namespace

std::size_t wtf8_size(const char16_t* units) {
    std::size_t size = 0;
    std::size_t taken = 0;
    for (; *units != 0; units += taken) size += encoded_size(next_code_point(units, &taken));
    return size;
}

char* put_utf8(char32_t code_point, char* out) {
    // The lead byte carries the length in its high bits, each following byte
    // six bits of the code point.
    const std::size_t size = encoded_size(code_point);
    static constexpr unsigned char lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = size - 1; i > 0; --i) {
        // U+20AC has size 3: the last byte is 0xAC, the middle one 0x82, and the lead 0xE0 | 2 =
        // 0xE2.
        out[i] = static_cast<char>(0x80 | ((code_point >> (6 * (size - 1 - i))) & 0x3F));
    }
    out[0] = static_cast<char>(lead_marks[size] | (code_point >> (6 * (size - 1))));
    return out + size;
}

char* to_wtf8(const char16_t* units, char* out) {
    std::size_t taken = 0;
    for (; *units != 0; units += taken) out = put_utf8(next_code_point(units, &taken), out);
    *out++ = '\0';
    return out;
}

wtf8_letter next_letter(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const wtf8_letter broken = {0xFFFD, 1, false};
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead < 0x80) return {lead, 1, true};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return broken;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The end is tested before the byte is read, so a letter cut short gives length 0, not
        // broken.
        if (i == size) return {0, 0, true};
        if ((bytes[i] & 0xC0) != 0x80) return broken;
        // E0 82 9B adds up to U+009B, which takes two bytes and not three, so the size check below
        // refuses it.
        code_point = code_point << 6 | (bytes[i] & 0x3F);
    }
    // Overlong or past U+10FFFF: two spellings of a name must not both open it.
    if (encoded_size(code_point) != length || code_point > 0x10FFFF) return broken;
    // A surrogate passes as valid, ED A0 80 as U+D800; a caller that wants strict UTF-8 must
    // refuse it itself.
    return {code_point, length, true};
}

char16_t* put_utf16(char32_t code_point, char16_t* out) {
    if (code_point >= 0x10000) {
        *out++ = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
        *out++ = static_cast<char16_t>(code_point);
    }
    return out;
}

// On -1, out may hold the start of the name without a terminator.
int to_utf16(const char* name, char16_t* out, std::size_t capacity) {
    std::size_t left = std::strlen(name);
    std::size_t used = 0;
    bool after_lone_high = false;
    while (left > 0) {
        const wtf8_letter letter = next_letter(name, left);
        // Length 0 comes with valid set, so it needs its own test; let through, it would keep the
        // loop from advancing.
        if (letter.length == 0 || !letter.valid) return -1;
        // A pair written as two lone halves would be a second spelling.
        if (after_lone_high && is_low_surrogate(letter.code_point)) return -1;
        after_lone_high = is_high_surrogate(letter.code_point);
        const std::size_t units = letter.code_point >= 0x10000 ? 2 : 1;
        // Room for the letter and the terminator after it.
        if (capacity - used < units + 1) return -1;
        put_utf16(letter.code_point, out + used);
        used += units;
        name += letter.length;
        left -= letter.length;
    }
    // The loop leaves room for the terminator, so this catches only an empty name with a capacity
    // of 0.
    if (capacity == used) return -1;
    out[used] = 0;
    return 0;
}

}  // namespace nowstamp
