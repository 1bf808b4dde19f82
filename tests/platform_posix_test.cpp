// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "services/errors.h"
#include "services/platform.h"
#include "services/stamp.h"

namespace {
TEST(ClassifyErrno, EachNumberEndsInItsCodeAndText) {
    const struct {
        int number;
        int code;
        const char* text;
    } rows[] = {
        {ENOENT, 2, "No such file or directory"},
        {ENOTDIR, 2, "No such file or directory"},
        {ENAMETOOLONG, 2, "No such file or directory"},
        {EACCES, 13, "Permission denied"},
        {EPERM, 13, "Permission denied"},
        {EISDIR, 13, "Permission denied"},
        {EROFS, 13, "Permission denied"},
        {ETXTBSY, 13, "Permission denied"},
        {EINTR, 4, "Interrupted function call"},
        {EIO, 5, "Input/output error"},
        {ENXIO, 6, "No such device or address"},
        {EAGAIN, 11, "Resource temporarily unavailable"},
        {ENOMEM, 12, "Not enough space"},
        {EBUSY, 16, "Resource device"},
        {ENODEV, 19, "No such device"},
        {ENFILE, 23, "Too many open files in system"},
        {EMFILE, 24, "Too many open files"},
        {EFBIG, 27, "File too large"},
        {EOVERFLOW, 27, "File too large"},
        {ELOOP, 22, "Invalid argument"},
        {ESTALE, 22, "Invalid argument"},
        {ENOSPC, 28, "No space left on device"},
        {EDQUOT, 28, "No space left on device"},
        {0, 22, "Invalid argument"},
        {-1, 22, "Invalid argument"},
        {100000, 22, "Invalid argument"},
    };
    for (const auto& row : rows) {
        nowstamp::error_code = -7;
        nowstamp::classify_errno(row.number);
        EXPECT_EQ(nowstamp::error_code, row.code) << "errno " << row.number;
        EXPECT_STREQ(nowstamp::error_message(nowstamp::error_code), row.text)
            << "errno " << row.number;
    }
}

// Only a terminal has reports quoted, though /dev/null is as much a
// character device as a terminal is.
TEST(ErrorOutputKind, OnlyATerminalIsATerminal) {
    int controller = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(controller, 0);
    ASSERT_EQ(grantpt(controller), 0);
    ASSERT_EQ(unlockpt(controller), 0);
    int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
    int null_device = open("/dev/null", O_WRONLY);
    char name[] = "/tmp/nowstamp-kind-XXXXXX";
    int file = mkstemp(name);
    unlink(name);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_GE(terminal, 0);
    ASSERT_GE(null_device, 0);
    ASSERT_GE(file, 0);
    const struct {
        const char* what;
        int descriptor;
        bool character_device;
        bool terminal;
    } rows[] = {
        {"a terminal", terminal, true, true},
        {"/dev/null", null_device, true, false},
        {"a file", file, false, false},
        {"a pipe", pipe_ends[1], false, false},
    };
    int saved = dup(STDERR_FILENO);
    for (const auto& row : rows) {
        dup2(row.descriptor, STDERR_FILENO);
        bool character_device = nowstamp::error_output_is_character_device();
        bool is_terminal = nowstamp::error_output_is_terminal();
        dup2(saved, STDERR_FILENO);
        EXPECT_EQ(character_device, row.character_device) << row.what;
        EXPECT_EQ(is_terminal, row.terminal) << row.what;
    }
    for (int descriptor : {saved, terminal, controller, null_device, file, pipe_ends[0],
                           pipe_ends[1]}) {
        close(descriptor);
    }
}

// The locale the environment names, LC_ALL first, then LC_CTYPE, then
// LANG, an empty one counting as unset, decides whether a terminal is
// taken to read UTF-8; no locale need be installed for it.
TEST(ErrorOutputKind, ATerminalReadsUtf8OnlyWhereTheLocaleSaysSo) {
    const struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    } rows[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "de_DE.utf8@euro", true},
        {nullptr, nullptr, "zh_TW.Big5", false},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", false},
        {nullptr, nullptr, "en_US.UTF-16", false},
        {nullptr, nullptr, "en_US.UTF-8x", false},
        {"en_US.ISO-8859-1", nullptr, "en_US.UTF-8", false},
        {"en_US.ISO-8859-1", "en_US.UTF-8", "en_US.UTF-8", false},
        {"C", "en_US.UTF-8", nullptr, false},
        {nullptr, "C", "en_US.UTF-8", false},
        {nullptr, "ja_JP.UTF-8", "C", true},
        {"", "ja_JP.eucJP", "en_US.UTF-8", false},
        {"", "", "en_US.UTF-8", true},
        {"en_US.UTF-8", "C", "C", true},
    };
    const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool was_set[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = getenv(variables[i]);
        was_set[i] = value != nullptr;
        if (value != nullptr) saved[i] = value;
    }
    for (const auto& row : rows) {
        const char* values[] = {row.lc_all, row.lc_ctype, row.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] == nullptr) unsetenv(variables[i]);
            else setenv(variables[i], values[i], 1);
        }
        EXPECT_EQ(nowstamp::error_output_takes_utf8(), row.utf8)
            << "LC_ALL=" << (row.lc_all ? row.lc_all : "(unset)")
            << " LC_CTYPE=" << (row.lc_ctype ? row.lc_ctype : "(unset)")
            << " LANG=" << (row.lang ? row.lang : "(unset)");
    }
    for (int i = 0; i < 3; ++i) {
        if (was_set[i]) setenv(variables[i], saved[i].c_str(), 1);
        else unsetenv(variables[i]);
    }
}

// A file system's clock is read by setting the file to its "now"; the stamp
// then leaves both times on that second, as this machine's clock does.
TEST(StampOpenFile, EitherClockStampsTheCurrentWholeSecond) {
    char folder[] = "/tmp/nowstamp-clocks-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/file";
    for (auto clock : {nowstamp::file_clock::this_machine, nowstamp::file_clock::file_system}) {
        const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        const struct timespec old[2] = {{978307200, 500}, {978307200, 500}};
        ASSERT_EQ(futimens(file, old), 0);
        struct timespec before;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
        EXPECT_EQ(nowstamp::stamp_open_file({file, clock, 0, 0}), 0);
        struct timespec after;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
        struct stat status;
        ASSERT_EQ(fstat(file, &status), 0);
        close(file);
        const auto which = clock == nowstamp::file_clock::file_system ? "file system" : "machine";
        EXPECT_EQ(status.st_mtim.tv_nsec, 0) << which;
        EXPECT_EQ(status.st_atim.tv_nsec, 0) << which;
        EXPECT_EQ(status.st_atim.tv_sec, status.st_mtim.tv_sec) << which;
        // The clock that dates writes may lag the one read here by a tick.
        EXPECT_GE(status.st_mtim.tv_sec, before.tv_sec - 1) << which;
        EXPECT_LE(status.st_mtim.tv_sec, after.tv_sec) << which;
    }
    unlink(path.c_str());
    rmdir(folder);
}

std::int64_t nanoseconds(const struct timespec& time) {
    return time.tv_sec * 1000000000LL + time.tv_nsec;
}

// The kernel dates a write with its coarse clock, which lags the fine one by
// up to a tick. Just after a second begins, a stamp taken from the fine clock
// would be newer than a write made after it; make and find -newer would then
// think the written file older. Only a try made inside that lag shows it, so
// each try spins on the fine clock across the start of a second, and counts
// only if the coarse clock still read the second before once the write was
// made; a late wake-up or a preemption on a busy machine costs a try more,
// never a try that proves nothing.
TEST(CurrentTime, AWriteAfterTheStampIsNeverOlder) {
    char folder[] = "/tmp/nowstamp-clock-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string stamped = std::string(folder) + "/stamped";
    const std::string later = std::string(folder) + "/later";
    constexpr int needed = 3;
    int inside = 0;
    for (int attempt = 0; attempt < 30 && inside < needed; ++attempt) {
        // New files each try, whose times nobody has read yet.
        for (const std::string& path : {stamped, later}) {
            unlink(path.c_str());
            int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(file, 0);
            close(file);
        }
        struct timespec now;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
        const std::int64_t next = now.tv_sec + 1;
        const struct timespec early = {now.tv_sec, 980000000};
        if (now.tv_nsec < early.tv_nsec) {
            while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &early, nullptr) == EINTR) {
            }
        }
        struct timespec fine;
        do {
            ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &fine), 0);
        } while (fine.tv_sec < next);

        ASSERT_EQ(nowstamp::_utime(stamped.c_str()), 0);
        int file = open(later.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "x", 1), 1);
        close(file);
        struct timespec coarse;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &coarse), 0);

        struct stat stamped_status;
        struct stat later_status;
        ASSERT_EQ(stat(stamped.c_str(), &stamped_status), 0);
        ASSERT_EQ(stat(later.c_str(), &later_status), 0);
        EXPECT_GE(nanoseconds(later_status.st_mtim), nanoseconds(stamped_status.st_mtim))
            << "try " << attempt;
        if (coarse.tv_sec < next) ++inside;
    }
    EXPECT_GE(inside, needed) << "too few tries fell inside the coarse clock's lag";
    unlink(stamped.c_str());
    unlink(later.c_str());
    rmdir(folder);
}

}  // namespace
