// SPDX-License-Identifier: MIT
#include "services/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Names as Windows holds them and as nowstamp passes them on. Every one comes
// back to the units it came from.
const struct {
    std::u16string units;
    std::string bytes;
} names[] = {
    {u"", ""},
    {u"a.txt", "a.txt"},
    {u"\x80\x7FF\x800\xFFFF", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    {u"\xD83D\xDE42 notes", "\xF0\x9F\x99\x82 notes"},
    {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    // A surrogate without its partner stands for itself.
    {u"s\xD800.txt", "s\xED\xA0\x80.txt"},
    {u"\xDC00" u"a", "\xED\xB0\x80" "a"},
    {u"a\xDBFF", "a\xED\xAF\xBF"},
    {u"a\xDC00", "a\xED\xB0\x80"},
    {u"\xDFFF\xDC00", "\xED\xBF\xBF\xED\xB0\x80"},
    {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    {u"\xD800\xD800\xDC00", "\xED\xA0\x80\xF0\x90\x80\x80"},
};

TEST(Wtf8, NamesGoThereAndBackUnchanged) {
    for (const auto& row : names) {
        SCOPED_TRACE(hex(row.bytes));
        EXPECT_EQ(nowstamp::wtf8_size(row.units.c_str()), row.bytes.size());
        // Nothing is written past the terminator: the next name starts there.
        std::string bytes(row.bytes.size() + 2, '#');
        char* end = nowstamp::to_wtf8(row.units.c_str(), bytes.data());
        EXPECT_EQ(end, bytes.data() + row.bytes.size() + 1);
        EXPECT_EQ(bytes, row.bytes + '\0' + '#');

        std::u16string units(row.units.size() + 1, u'#');
        ASSERT_EQ(nowstamp::to_utf16(row.bytes.c_str(), units.data(), units.size()), 0);
        EXPECT_EQ(units, row.units + u'\0');
    }
}

// A letter as the console is given it: its units, and where the next goes.
TEST(Wtf8, LettersBecomeTheirUtf16Units) {
    const struct {
        char32_t code_point;
        std::u16string units;
    } rows[] = {
        {U'a', u"a"}, {0xFFFF, u"\xFFFF"}, {0xDC00, u"\xDC00"},
        {0x10000, u"\xD800\xDC00"}, {0x1F642, u"\xD83D\xDE42"}, {0x10FFFF, u"\xDBFF\xDFFF"},
    };
    for (const auto& row : rows) {
        std::u16string units(3, u'#');
        const char16_t* end = nowstamp::put_utf16(row.code_point, units.data());
        const auto code_point = static_cast<unsigned long>(row.code_point);
        EXPECT_EQ(end, units.data() + row.units.size()) << std::hex << code_point;
        EXPECT_EQ(units, row.units + std::u16string(3 - row.units.size(), u'#'))
            << std::hex << code_point;
    }
}

TEST(Wtf8, BytesThatNoNameMakesAreRefused) {
    const std::string refused[] = {
        "\x80",                      // a lone continuation byte
        "a\xFF",                     // a byte no letter starts with
        "\xC0\x80", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // written long
        "\xF4\x90\x80\x80",          // past U+10FFFF
        "\xE6\x97", "\xE6\x97z",     // broken off
        "\xED\xA0\x80\xED\xB0\x80",  // a pair written as its two halves
    };
    for (const std::string& bytes : refused) {
        char16_t units[16];
        EXPECT_EQ(nowstamp::to_utf16(bytes.c_str(), units, 16), -1) << hex(bytes);
    }
}

TEST(Wtf8, TheUnitsMustFitWithTheirTerminator) {
    char16_t units[4];
    EXPECT_EQ(nowstamp::to_utf16("abc", units, 4), 0);
    EXPECT_EQ(nowstamp::to_utf16("abcd", units, 4), -1);
    // An emoji takes two units, and never only the first of them.
    EXPECT_EQ(nowstamp::to_utf16("a\xF0\x9F\x99\x82", units, 4), 0);
    EXPECT_EQ(nowstamp::to_utf16("ab\xF0\x9F\x99\x82", units, 4), -1);
    EXPECT_EQ(nowstamp::to_utf16("", units, 0), -1);
}

TEST(Wtf8, LettersCutOffOrBrokenAreTold) {
    const struct {
        std::string bytes;
        nowstamp::wtf8_letter letter;
    } rows[] = {
        {"\xF0\x9F\x99", {0, 0, true}},          // more is to come
        {"\xF0\x9F\x99\x82", {0x1F642, 4, true}},
        {"\xED\xA0\x80", {0xD800, 3, true}},
        {"\xF0" "a", {0xFFFD, 1, false}},        // broken: one byte taken
        {"\x9F\x99", {0xFFFD, 1, false}},
    };
    for (const auto& row : rows) {
        const nowstamp::wtf8_letter letter =
            nowstamp::next_letter(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(letter.code_point, row.letter.code_point) << hex(row.bytes);
        EXPECT_EQ(letter.length, row.letter.length) << hex(row.bytes);
        EXPECT_EQ(letter.valid, row.letter.valid) << hex(row.bytes);
    }
}

}  // namespace
