#include "services/platform_posix.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "services/errors.h"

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
        {EDQUOT, 22, "Invalid argument"},
        {0, 22, "Invalid argument"},
        {-1, 22, "Invalid argument"},
        {100000, 22, "Invalid argument"},
    };
    for (const auto& row : rows) {
        int code = nowstamp::classify_errno(row.number);
        EXPECT_EQ(code, row.code) << "errno " << row.number;
        EXPECT_STREQ(nowstamp::error_message(code), row.text) << "errno " << row.number;
    }
}

}  // namespace
