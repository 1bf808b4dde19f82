// SPDX-License-Identifier: MIT
// Fuzzes the road from a name and a code to the error output: the context
// line and the report line must be exactly the name's bytes and the code's
// text inside the fixed words, in the order the stream's buffering defines.
// On a terminal a name that is not plain printable ASCII is quoted instead:
// one line of letters a terminal shows that reads back as exactly the name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/error_stream.h"
#include "services/errors.h"
#include "services/quoting.h"
#include "services/wtf8.h"

namespace {

std::string read_all(int descriptor) {
    std::string bytes;
    char piece[65536];
    off_t offset = 0;
    ssize_t got;
    while ((got = pread(descriptor, piece, sizeof piece, offset)) > 0) {
        bytes.append(piece, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

void require(bool holds) {
    if (!holds) std::abort();
}

// The length of the UTF-8 letter at text[i], with its code point, or 0 for
// a byte that starts none: the lead byte's high ones give the length, and
// the letter counts only if it is no surrogate, not past U+10FFFF, and
// encodes back to the very same bytes (no overlong form).
std::size_t letter_at(const std::string& text, std::size_t i, char32_t* code_point) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    while (length < 8 && (lead << length & 0x80) != 0) ++length;
    if (length < 2 || length > 4 || i + length > text.size()) return 0;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = value << 6 | (text[i + k] & 0x3F);
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    char encoded[4];
    if (text.compare(i, length, encoded,
                     static_cast<std::size_t>(nowstamp::put_utf8(value, encoded) - encoded)) != 0) {
        return 0;
    }
    *code_point = value;
    return length;
}

// Whether text is all letters a terminal shows as they are: printable ASCII
// and, on a terminal that reads UTF-8, letters beyond it that are no C1
// control and that the stream's own table does not escape (its contents
// the unit tests spell out).
bool all_shown_letters(const std::string& text, bool utf8) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t code_point = 0;
        const std::size_t length = letter_at(text, i, &code_point);
        if (length == 0 || code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
            return false;
        }
        if (code_point >= 0x80 && (!utf8 || nowstamp::is_never_shown(code_point))) return false;
        i += length;
    }
    return true;
}

// Printable ASCII but the space, and not beginning with a quote.
bool is_plain(const std::string& name) {
    if (name.empty() || name[0] == '\'') return false;
    for (unsigned char byte : name) {
        if (byte < 0x21 || byte > 0x7E) return false;
    }
    return true;
}

// Reads a quoted name back, escape by escape; false for anything that is
// not one, such as a bare quote inside or an unknown escape.
bool unquote(const std::string& shown, std::string* name) {
    if (shown.size() < 2 || shown.front() != '\'' || shown.back() != '\'') return false;
    const std::string letters = "abtnvfr\\'";
    const std::string bytes = "\a\b\t\n\v\f\r\\'";
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        if (shown[i] == '\'') return false;
        if (shown[i] != '\\') {
            *name += shown[i];
            continue;
        }
        if (i + 2 >= shown.size()) return false;
        std::size_t letter = letters.find(shown[i + 1]);
        if (letter != std::string::npos) {
            *name += bytes[letter];
            i += 1;
            continue;
        }
        if (i + 4 >= shown.size()) return false;
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            char digit = shown[i + k];
            if (digit < '0' || digit > '7') return false;
            value = value * 8 + (digit - '0');
        }
        if (value > 0xFF) return false;
        *name += static_cast<char>(value);
        i += 3;
    }
    return true;
}

// What the terminal shows of name must be the name itself, exactly when it
// is plain, or else a quoted form that reads back as it, at most four bytes
// for each of its own, and itself all letters a terminal shows.
void check_shown_on_terminal(const std::string& name, const std::string& shown, bool utf8) {
    if (is_plain(name)) {
        require(shown == name);
        return;
    }
    std::string read_back;
    require(unquote(shown, &read_back));
    require(read_back == name);
    require(shown.size() <= 4 * name.size() + 2);
    require(all_shown_letters(shown, utf8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    int code;
    std::memcpy(&code, data, sizeof code);
    const nowstamp::error_stream::mode_type modes[] = {nowstamp::error_stream::buffered,
                                                       nowstamp::error_stream::staged,
                                                       nowstamp::error_stream::terminal};
    const nowstamp::error_stream::mode_type mode = modes[data[4] % 3];
    // A terminal that reads UTF-8, or one that reads another character set.
    const bool utf8 = data[4] / 3 % 2 == 0;
    // A command-line argument ends at its first NUL.
    std::string name(reinterpret_cast<const char*>(data + 5), size - 5);
    name = name.substr(0, name.find('\0'));

    int saved = dup(STDERR_FILENO);
    int sink = memfd_create("error-output", 0);
    require(saved >= 0 && sink >= 0);
    dup2(sink, STDERR_FILENO);

    nowstamp::error_stream stream{.mode = mode, .utf8 = utf8};
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {name.c_str()});
    nowstamp::error_code = code;
    nowstamp::report_error("_utime");
    nowstamp::flush_stream(&stream);

    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out = read_all(sink);
    close(sink);

    const char* text = nowstamp::error_message(code);
    const std::string prefix = "Error while processing file ";
    std::string report = std::string("_utime: ") + text + "\n";
    if (mode == nowstamp::error_stream::terminal) {
        // The whole context line first, then the report: two lines.
        require(out.size() > report.size() + prefix.size() &&
                out.compare(out.size() - report.size(), report.size(), report) == 0);
        std::string context = out.substr(0, out.size() - report.size());
        require(context.compare(0, prefix.size(), prefix) == 0 && context.back() == '\n');
        check_shown_on_terminal(
            name, context.substr(prefix.size(), context.size() - prefix.size() - 1), utf8);
        return 0;
    }
    std::string context = prefix + name + "\n";
    // Off a character device the context line goes out only in whole
    // buffers, as long as more of it is to come, and the rest after the
    // report.
    bool staged = mode == nowstamp::error_stream::staged;
    std::size_t early = staged ? context.size() : (context.size() - 1) / 4096 * 4096;
    require(out == context.substr(0, early) + report + context.substr(early));
    return 0;
}
