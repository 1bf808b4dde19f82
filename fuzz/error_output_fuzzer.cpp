// SPDX-License-Identifier: MIT
// Fuzzes the road from a name and a code to the error output: the context
// line and the report line must be exactly the name's bytes and the code's
// text inside the fixed words, in the order the stream's buffering defines.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    int code;
    std::memcpy(&code, data, sizeof code);
    bool staged = (data[4] & 1) != 0;
    // A command-line argument ends at its first NUL.
    std::string name(reinterpret_cast<const char*>(data + 5), size - 5);
    name = name.substr(0, name.find('\0'));

    int saved = dup(STDERR_FILENO);
    int sink = memfd_create("error-output", 0);
    require(saved >= 0 && sink >= 0);
    dup2(sink, STDERR_FILENO);

    nowstamp::error_stream stream;
    stream.mode = staged ? nowstamp::error_stream::staged : nowstamp::error_stream::buffered;
    nowstamp::write_stream(&stream, "Error while processing file %s\n", {name.c_str()});
    nowstamp::error_code = code;
    nowstamp::report_error("_utime");
    nowstamp::flush_stream(&stream);

    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out = read_all(sink);
    close(sink);

    const char* text = nowstamp::error_message(code);
    require(code >= 0 && code <= 42 ? text == nowstamp::error_messages[code]
                                    : std::strcmp(text, "Unknown error") == 0);
    std::string context = "Error while processing file " + name + "\n";
    std::string report = std::string("_utime: ") + text + "\n";
    // Off a terminal the context line goes out only in whole buffers, as
    // long as more of it is to come, and the rest after the report.
    std::size_t early = staged ? context.size() : (context.size() - 1) / 4096 * 4096;
    require(out == context.substr(0, early) + report + context.substr(early));
    return 0;
}
