// SPDX-License-Identifier: MIT
#include "services/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "services/error_stream.h"
#include "services/wtf8.h"
#include "support.h"

namespace {

using nowstamp::error_code;

// Turns "\n" into the platform's line end.
std::string lines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += nowstamp_test::line_end;
        else out += c;
    }
    return out;
}

// The texts a user reads and a script matches: those the manual page names,
// and the fallback beyond both ends of the table.
TEST(ErrorMessages, TextsOfTheReasonsAndTheFallback) {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {0, "No error"},
        {2, "No such file or directory"},
        {5, "Input/output error"},
        {6, "No such device or address"},
        {11, "Resource temporarily unavailable"},
        {13, "Permission denied"},
        {22, "Invalid argument"},
        {24, "Too many open files"},
        {27, "File too large"},
        {28, "No space left on device"},
        {43, "Unknown error"},
        {-1, "Unknown error"},
        {-2147483647 - 1, "Unknown error"},
        {2147483647, "Unknown error"},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(nowstamp::error_message(row.code), row.text) << "code " << row.code;
    }
}

// Each text goes into a report line, which ends it: a text is one line of
// printable ASCII with no full stop, and no two codes but the unused ones
// share a text, so a script can tell the reasons apart.
TEST(ErrorMessages, EveryTextIsOneLineOfItsOwn) {
    for (int code = 0; code <= 42; ++code) {
        const std::string text = nowstamp::error_message(code);
        EXPECT_EQ(text, nowstamp::error_messages[code]) << "code " << code;
        ASSERT_FALSE(text.empty()) << "code " << code;
        for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "code " << code;
        EXPECT_NE(text.back(), '.') << "code " << code;
        if (text == "Unknown error") continue;
        for (int other = 0; other < code; ++other) {
            EXPECT_NE(text, nowstamp::error_message(other)) << "codes " << other << ", " << code;
        }
    }
}

// The Windows errors behind the reasons of the manual page, and the edges of
// the ranges the unlisted numbers fall into.
TEST(ClassifyOsError, TheReasonsAndTheRanges) {
    const struct {
        unsigned long number;
        int code;
    } rows[] = {
        {2, 2},      // file not found
        {3, 2},      // path not found
        {206, 2},    // name too long
        {5, 13},     // access denied: no permission, a folder, a read-only file
        {19, 13},    // write-protected medium
        {32, 13},    // sharing violation: held by a program that shares no writing
        {33, 13},    // lock violation
        {36, 13},    // last of the sharing and lock range
        {87, 22},    // invalid parameter
        {123, 22},   // invalid name: a wildcard or a control character
        {112, 28},   // disk full
        {1816, 12},  // quota
        {80, 17},    // file exists
        {183, 17},
        {18, 2},     // just below the sharing range, listed
        {37, 22},    // just above it
        {187, 22},   // just below the executable format range
        {188, 8},
        {202, 8},
        {203, 22},   // just above it
        {0, 22},
        {4294967295UL, 22},
    };
    for (const auto& row : rows) {
        error_code = -7;
        nowstamp::classify_os_error(row.number);
        EXPECT_EQ(error_code, row.code) << "system error " << row.number;
    }
}

// Whatever Windows says, the report names a reason of the table, never
// "Unknown error", and the code is always set.
TEST(ClassifyOsError, EveryNumberEndsInAKnownText) {
    for (unsigned long number = 0; number < 20000; ++number) {
        error_code = -7;
        nowstamp::classify_os_error(number);
        ASSERT_STRNE(nowstamp::error_message(error_code), "Unknown error")
            << "system error " << number << " gave code " << error_code;
    }
}

class ErrorOutput : public ::testing::Test {
protected:
    void SetUp() override { nowstamp_test::start_capture(); }
    void TearDown() override { nowstamp_test::stop_capture(); }
};

TEST_F(ErrorOutput, ReportLineWithAndWithoutPrefix) {
    const struct {
        const char* prefix;
        int code;
        const char* expected;
    } rows[] = {
        {"_utime", 2, "_utime: No such file or directory\n"},
        {"_utime", 43, "_utime: Unknown error\n"},
        {"", 13, "Permission denied\n"},
        {nullptr, 0, "No error\n"},
    };
    std::string expected;
    for (const auto& row : rows) {
        error_code = row.code;
        nowstamp::report_error(row.prefix);
        expected += row.expected;
        EXPECT_EQ(nowstamp_test::captured(), lines(expected));
    }
}

TEST_F(ErrorOutput, FormatReplacesEachPlaceholderByteForByte) {
    const struct {
        const char* format;
        const char* first;
        const char* second;
        const char* expected;
    } rows[] = {
        {"Error while processing file %s\n", "a b.txt", nullptr,
         "Error while processing file a b.txt\n"},
        {"[%s]", "100%s %d %", nullptr, "[100%s %d %]"},
        {"[%s]", "", nullptr, "[]"},
        {"[%s]", "\xff\xfe\x80 caf\xc3\xa9", nullptr, "[\xff\xfe\x80 caf\xc3\xa9]"},
        {"%s%s", "one", "two", "onetwo"},
        {"50% %d %", nullptr, nullptr, "50% %d %"},
        {"line\nbreak %s", "name\nwith line", nullptr, "line\nbreak name\nwith line"},
    };
    for (const auto& row : rows) {
        const std::string before = nowstamp_test::captured();
        nowstamp::error_stream stream{.mode = nowstamp::error_stream::buffered};
        if (row.second != nullptr) {
            nowstamp::write_stream(&stream, row.format, {row.first, row.second});
        } else if (row.first != nullptr) {
            nowstamp::write_stream(&stream, row.format, {row.first});
        } else {
            nowstamp::write_stream(&stream, row.format, {});
        }
        nowstamp::flush_stream(&stream);
        EXPECT_EQ(nowstamp_test::captured().substr(before.size()), lines(row.expected))
            << row.format;
    }
}

TEST_F(ErrorOutput, StagedStreamWritesEachCallBeforeReturning) {
    nowstamp::error_stream stream{.mode = nowstamp::error_stream::staged};
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {"a"});
    EXPECT_EQ(nowstamp_test::captured(), lines("Error while processing file a\n"));
    // Longer than the staging buffer: still all of it, in order.
    std::string long_name(10000, 'n');
    nowstamp::write_stream(&stream, "<%s>\n", {long_name.c_str()});
    EXPECT_EQ(nowstamp_test::captured(),
              lines("Error while processing file a\n<" + long_name + ">\n"));
    // A single byte is a write of its own too.
    nowstamp::write_stream(&stream, "%s", {"!"});
    EXPECT_EQ(nowstamp_test::captured(),
              lines("Error while processing file a\n<" + long_name + ">\n!"));
}

// What a name shows as on a terminal that reads UTF-8, or one that reads
// another character set, and that a character device that is no terminal,
// such as /dev/null, and a file get it byte for byte.
void expect_shown_on_terminal(const std::string& name, const std::string& shown,
                              bool utf8 = true) {
    const std::string before = nowstamp_test::captured();
    nowstamp::error_stream stream{.mode = nowstamp::error_stream::terminal, .utf8 = utf8};
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {name.c_str()});
    EXPECT_EQ(nowstamp_test::captured().substr(before.size()),
              lines("Error while processing file " + shown + "\n"))
        << name << (utf8 ? "" : " (no UTF-8)");
    for (auto mode : {nowstamp::error_stream::staged, nowstamp::error_stream::buffered}) {
        const std::string so_far = nowstamp_test::captured();
        nowstamp::error_stream other{.mode = mode};
        nowstamp::write_stream(&other, "%s", {name.c_str()});
        nowstamp::flush_stream(&other);
        EXPECT_EQ(nowstamp_test::captured().substr(so_far.size()), lines(name)) << name;
    }
}

// The UTF-8 form of a code point.
std::string utf8(char32_t c) {
    char bytes[4];
    return std::string(bytes, nowstamp::put_utf8(c, bytes));
}

// Each byte of text as an octal escape.
std::string octal(const std::string& text) {
    std::string escaped;
    char digits[5];
    for (unsigned char byte : text) {
        std::snprintf(digits, sizeof digits, "\\%03o", byte);
        escaped += digits;
    }
    return escaped;
}

TEST_F(ErrorOutput, TerminalShowsANameBareOnlyWhenPlainAndElseQuoted) {
    const struct {
        const char* name;
        const char* shown;
        bool utf8 = true;
    } rows[] = {
        // Every printable ASCII byte but the space, backslashes and inner
        // quotes among them: as it is.
        {"!\"#$%&()*+,-./09:;<=>?@AZ[\\]^_`az{|}~'", "!\"#$%&()*+,-./09:;<=>?@AZ[\\]^_`az{|}~'"},
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
        {"it's", "it's"},
        // A name that begins with a quote could pass for a quoted one.
        {"'quoted'", "'\\'quoted\\''"},
        // A space anywhere, or only spaces, or nothing at all: the quotes
        // show where the name starts and ends.
        {"report.txt ", "'report.txt '"},
        {" report.txt", "' report.txt'"},
        {"has space", "'has space'"},
        {" ", "' '"},
        {"", "''"},
        // Padded to wrap onto a line of its own, it still ends in a quote,
        // which no report line does.
        {"gone                                                _utime: Permission denied",
         "'gone                                                _utime: Permission denied'"},
        // Letters beyond ASCII are quoted, and shown as letters inside.
        {"caf\xc3\xa9 \xce\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82 \xf4\x8f\xbf\xbf",
         "'caf\xc3\xa9 \xce\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82 \xf4\x8f\xbf\xbf'"},
        // Look-alikes of the quote (U+A78C saltillo, U+2019, U+02BC) and of
        // the backslash (U+29F5, U+FF3C) are inside quotes of their own, so
        // they cannot read as another name's quoted form.
        {"\xea\x9e\x8cgone-\\033[2J\xea\x9e\x8c", "'\xea\x9e\x8cgone-\\\\033[2J\xea\x9e\x8c'"},
        {"\xe2\x80\x99gone\xe2\x80\x99", "'\xe2\x80\x99gone\xe2\x80\x99'"},
        {"\xca\xbcgone\xca\xbc", "'\xca\xbcgone\xca\xbc'"},
        {"gone-\xe2\xa7\xb5" "033", "'gone-\xe2\xa7\xb5" "033'"},
        {"gone-\xef\xbc\xbc" "033", "'gone-\xef\xbc\xbc" "033'"},
        // Controls, which a terminal acts on.
        {"gone-\033[2J", "'gone-\\033[2J'"},
        {"gone-\033[2J\033[Hfake$ ", "'gone-\\033[2J\\033[Hfake$ '"},
        {"forged\nError while processing file x", "'forged\\nError while processing file x'"},
        {"\a\b\t\n\v\f\r", "'\\a\\b\\t\\n\\v\\f\\r'"},
        // Octal always has three digits, so a digit after it stays a digit.
        {"\001" "7\037\177", "'\\0017\\037\\177'"},
        // C1 controls in UTF-8, CSI among them, at both ends of their range.
        {"c1-\xc2\x9b" "31m\xc2\x80\xc2\x9f", "'c1-\\302\\233" "31m\\302\\200\\302\\237'"},
        // Once quoted, a backslash and a quote are escaped too.
        {"C:\\dir\\it's\t", "'C:\\\\dir\\\\it\\'s\\t'"},
        // Each byte of no UTF-8 letter: a terminal not in UTF-8 takes a raw
        // byte from 0x80 to 0x9F for a C1 control, one in UTF-8 may drop it.
        {"\x9b" "2K\x9b" "1A", "'\\2332K\\2331A'"},              // CSI
        {"\x9d" "0;TITLE\x9c", "'\\2350;TITLE\\234'"},            // OSC ... ST
        {"\x80\x9f", "'\\200\\237'"},
        {"gone-\xc2", "'gone-\\302'"},                           // cut off at the end
        {"\xe2\x82x", "'\\342\\202x'"},                          // cut off by a letter
        {"\xf0\x9f\x99", "'\\360\\237\\231'"},
        {"\xe0\x82\x9b", "'\\340\\202\\233'"},                   // overlong CSI
        {"\xc0\xaf \xc1\xbf", "'\\300\\257 \\301\\277'"},         // overlong ASCII
        {"\xf0\x8f\xbf\xbf", "'\\360\\217\\277\\277'"},           // overlong U+FFFF
        {"\xed\xa0\x80\xed\xbf\xbf", "'\\355\\240\\200\\355\\277\\277'"},  // surrogates
        {"\xf4\x90\x80\x80", "'\\364\\220\\200\\200'"},           // past U+10FFFF
        {"\xf5\xf8\xfe\xff", "'\\365\\370\\376\\377'"},
        {"\xbf" "caf\xc3\xa9", "'\\277caf\xc3\xa9'"},            // a letter stays whole
        // A terminal that reads no UTF-8 gets no byte from 0x80 up: it would
        // take the second byte of U+00DB or of U+65E5 for a C1 control, and
        // draw any other as a letter of its own character set.
        {"\xc3\x9b\xc3\x9b\xc3\x9b", "'\\303\\233\\303\\233\\303\\233'", false},
        {"gone-\xe6\x97\xa5", "'gone-\\346\\227\\245'", false},
        {"caf\xe9", "'caf\\351'", false},
        {"\x9b" "2J", "'\\2332J'", false},
        {"tab\there", "'tab\\there'", false},
        {"report.txt", "report.txt", false},
    };
    for (const auto& row : rows) expect_shown_on_terminal(row.name, row.shown, row.utf8);
}

TEST_F(ErrorOutput, TerminalShowsWhatItWouldDrawAsNothingOrBlankEscaped) {
    // Both ends of every range a terminal is never given, with letters in
    // the middle of the longer ones, and the letters just outside them and
    // other look-alikes, which are shown as they are.
    const char32_t escaped[] = {
        0x80, 0x85, 0x9F, 0xA0, 0xAD, 0x34F, 0x61C, 0x115F, 0x1160, 0x1680, 0x17B4, 0x17B5,
        0x180B, 0x180E, 0x180F, 0x2000, 0x200A, 0x200B, 0x200F, 0x2028, 0x2029, 0x202A, 0x202E,
        0x202F, 0x205F, 0x2060, 0x2065, 0x206F, 0x2800, 0x3000, 0x3164, 0xFE00, 0xFE0F, 0xFEFF,
        0xFFA0, 0xFFF0, 0xFFF8, 0xFFF9, 0xFFFB, 0x13430, 0x13438, 0x1343F, 0x1BCA0, 0x1BCA3,
        0x1D173, 0x1D17A, 0xE0000, 0xE0001, 0xE0020, 0xE0041, 0xE007F, 0xE0100, 0xE01EF, 0xE0FFF,
    };
    const char32_t shown[] = {
        0xA1, 0xAC, 0xAE, 0x34E, 0x350, 0x61B, 0x61D, 0x115E, 0x1161, 0x167F, 0x1681,
        0x17B3, 0x17B6, 0x180A, 0x1810, 0x1FFF, 0x2010, 0x2027, 0x2030, 0x205E, 0x2070, 0x27FF,
        0x2801, 0x2FFF, 0x3001, 0x3163, 0x3165, 0xFDFF, 0xFE10, 0xFEFE, 0xFF00, 0xFF9F, 0xFFA1,
        0xFFEF, 0xFFFC, 0x1342F, 0x13440, 0x1BC9F, 0x1BCA4, 0x1D172, 0x1D17B, 0xDFFFF, 0xE1000,
        0x10FFFF, 0xA78C, 0x2019, 0x2BC, 0x29F5, 0xFF3C,
    };
    // Built with append: GCC 12 warns wrongly of an overlap in "a" + s.
    auto around = [](const char* before, const std::string& letters, const char* after) {
        std::string out(before);
        out.append(letters).append(after);
        return out;
    };
    for (char32_t c : escaped) {
        expect_shown_on_terminal(around("a", utf8(c), "b"), around("'a", octal(utf8(c)), "b'"));
    }
    for (char32_t c : shown) {
        expect_shown_on_terminal(around("a", utf8(c), "b"), around("'a", utf8(c), "b'"));
    }
    // A zero-width space or a byte-order mark before a quote would make a
    // name look like the quoted form of another.
    expect_shown_on_terminal("\xe2\x80\x8b'gone-\\033'", "'\\342\\200\\213\\'gone-\\\\033\\''");
    expect_shown_on_terminal("\xef\xbb\xbf'gone-\\033'", "'\\357\\273\\277\\'gone-\\\\033\\''");
    // Each of these after report.txt draws as report.txt alone.
    const char32_t after[] = {0x20, 0xA0, 0x3164, 0xFE0F, 0xE0100, 0xE0001, 0xE0020, 0xE0041};
    for (char32_t c : after) {
        const std::string tail = c == 0x20 ? " " : octal(utf8(c));
        expect_shown_on_terminal(around("report.txt", utf8(c), ""),
                                 around("'report.txt", tail, "'"));
    }
}

TEST_F(ErrorOutput, TerminalShowsALongQuotedNameWholeOnOneLine) {
    // Four bytes out for each byte in, past the 4096-byte buffer several
    // times, with escapes across its edges.
    std::string name(3000, '\033');
    name += "\xc2\x9b" + std::string(3000, 'n') + "\n";
    std::string shown = "'";
    for (int i = 0; i < 3000; ++i) shown += "\\033";
    shown += "\\302\\233" + std::string(3000, 'n') + "\\n'";
    nowstamp::error_stream stream{.mode = nowstamp::error_stream::terminal, .utf8 = true};
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {name.c_str()});
    EXPECT_EQ(nowstamp_test::captured(), lines("Error while processing file " + shown + "\n"));
}

TEST_F(ErrorOutput, BufferedStreamWritesOnlyWholeBuffersUntilFlushed) {
    nowstamp::error_stream stream{.mode = nowstamp::error_stream::buffered};
    // 64-byte lines: 64 of them fill the buffer exactly, and it goes out only
    // when the next byte arrives.
    std::string name(64 - std::strlen("Error: \n"), 'x');
    std::string all;
    for (int i = 0; i < 64; ++i) {
        nowstamp::write_stream(&stream, "Error: %s\n", {name.c_str()});
        all += "Error: " + name + "\n";
    }
    EXPECT_EQ(nowstamp_test::captured(), "");
    // One write longer than two buffers: every buffer it fills goes out whole
    // as the next byte arrives, and the 808 bytes after the last stay.
    std::string long_name(9000, 'y');
    nowstamp::write_stream(&stream, "%s", {long_name.c_str()});
    all += long_name;
    EXPECT_EQ(nowstamp_test::captured(), lines(all.substr(0, 3 * 4096)));
    nowstamp::flush_stream(&stream);
    EXPECT_EQ(nowstamp_test::captured(), lines(all));
}

TEST_F(ErrorOutput, ReportsGoAheadOfBufferedLines) {
    nowstamp::error_stream stream{.mode = nowstamp::error_stream::buffered};
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {"a"});
    error_code = 2;
    nowstamp::report_error("_utime");
    nowstamp::flush_stream(&stream);
    EXPECT_EQ(nowstamp_test::captured(),
              lines("_utime: No such file or directory\nError while processing file a\n"));
}

TEST_F(ErrorOutput, UndecidedStreamBuffersWhenTheOutputIsAFile) {
    nowstamp::error_stream stream;
    nowstamp::write_stream(&stream, "Usage: nowstamp filenames\n", {});
    EXPECT_EQ(nowstamp_test::captured(), "");
    nowstamp::flush_stream(&stream);
    EXPECT_EQ(nowstamp_test::captured(), lines("Usage: nowstamp filenames\n"));
}

}  // namespace
