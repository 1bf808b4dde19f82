// SPDX-License-Identifier: MIT
// Fuzzes the road from a name and a code to the error output: the context
// line and the report line must be exactly the name's bytes and the code's
// text inside the fixed words, in the order the stream's buffering defines.
// On a terminal a name with a control character is shown quoted instead: one
// line, free of control characters, that reads back as exactly the name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/errors.h"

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

// The length of the C0, DEL or UTF-8 C1 control at text[i], or 0.
std::size_t control_at(const std::string& text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    if (byte == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

// Reads a quoted name back, escape by escape; false for anything that is
// not one, such as a bare quote inside or an unknown escape.
bool unquote(const std::string& shown, std::string* name) {
    if (shown.size() < 2 || shown.front() != '\'' || shown.back() != '\'') return false;
    const std::string letters = "abtnvfr\\'";
    const std::string bytes = "\a\b\t\n\v\f\r\\'";
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        if (shown[i] == '\'' || control_at(shown, i) != 0) return false;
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

// What the terminal shows of name must be the name itself, or a quoted form
// that reads back as it: quoted exactly when the name holds a control
// character or begins with a quote, at most four bytes for each of its own.
void check_shown_on_terminal(const std::string& name, const std::string& shown) {
    bool needs_quoting = !name.empty() && name[0] == '\'';
    for (std::size_t i = 0; i < name.size(); ++i) needs_quoting |= control_at(name, i) != 0;
    if (!needs_quoting) {
        require(shown == name);
        return;
    }
    std::string read_back;
    require(unquote(shown, &read_back));
    require(read_back == name);
    require(shown.size() <= 4 * name.size() + 2);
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
    // A command-line argument ends at its first NUL.
    std::string name(reinterpret_cast<const char*>(data + 5), size - 5);
    name = name.substr(0, name.find('\0'));

    int saved = dup(STDERR_FILENO);
    int sink = memfd_create("error-output", 0);
    require(saved >= 0 && sink >= 0);
    dup2(sink, STDERR_FILENO);

    nowstamp::error_stream stream;
    stream.mode = mode;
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
        check_shown_on_terminal(name,
                                context.substr(prefix.size(), context.size() - prefix.size() - 1));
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
