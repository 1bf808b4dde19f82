// SPDX-License-Identifier: MIT
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "services/platform.h"

namespace nowstamp {

namespace {

// A reader gone away or an error file past its size limit must not end the
// run before the other names are stamped. Only a run that writes pays.
void set_up_for_writing() {
    static bool done = false;
    if (done) return;
    done = true;
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

}  // namespace

bool error_output_is_character_device() {
    struct stat status;
    return fstat(STDERR_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

bool error_output_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool error_output_takes_utf8() {
    // In the order setlocale(LC_CTYPE, "") reads them, an empty one unset;
    // read here rather than through setlocale, which would load the locale.
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = getenv(variable);
        if (locale != nullptr && locale[0] != '\0') break;
        locale = nullptr;
    }
    if (locale == nullptr) return false;
    // language[_territory][.charset][@modifier]; no charset is an older one.
    const char* charset = strchr(locale, '.');
    if (charset == nullptr) return false;
    ++charset;
    const std::size_t length = strcspn(charset, "@");
    return (length == 5 && strncasecmp(charset, "UTF-8", 5) == 0) ||
           (length == 4 && strncasecmp(charset, "UTF8", 4) == 0);
}

void write_error_output(const char* bytes, std::size_t size) {
    set_up_for_writing();
    // Every write happens while no file of ours is open, so a closed
    // descriptor 2 that an open took never leads a report into a file.
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, size);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor we were handed: wait for room.
            struct pollfd output = {STDERR_FILENO, POLLOUT, 0};
            if (poll(&output, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

void exit_process(int status) {
    _exit(status);
}

}  // namespace nowstamp
