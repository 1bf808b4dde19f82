// SPDX-License-Identifier: MIT
#include "services/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "services/errors.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using nowstamp::error_code;
using namespace std::string_literals;

constexpr std::int64_t second = 1000000000;
constexpr std::int64_t old_time = 978307200 * second;

// A folder of its own for each test, removed with everything in it.
class Stamp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = std::string("nowstamp-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           "-" + std::to_string(nowstamp_test::now_nanoseconds());
        folder = fs::temp_directory_path() / name;
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string make_file(const std::string& name, const std::string& contents) {
        std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        // Start from an old time so a stamp is plain to see: 2001-01-01,
        // whatever a row before left on a file of the same name.
        set_times(path, old_time);
        return path;
    }

    // Sets both times of path, through the test support rather than
    // std::filesystem, which a 32-bit C++ library may build with a 32-bit
    // time_t: it fails on a file a row left dated past 2038.
    static void set_times(const std::string& path, std::int64_t nanoseconds) {
        ASSERT_TRUE(nowstamp_test::set_file_times(path, {nanoseconds, nanoseconds})) << path;
    }

    static std::string contents_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
};

TEST_F(Stamp, SetsBothTimesToTheSameWholeCurrentSecond) {
    const std::string contents = "keep\r\nme\0 as I am"s;
    std::string path = make_file("notes.txt", contents);
    error_code = 0;
    std::int64_t before = nowstamp_test::now_nanoseconds();
    ASSERT_EQ(nowstamp::_utime(path.c_str()), 0);
    std::int64_t after = nowstamp_test::now_nanoseconds();

    nowstamp_test::file_times times;
    ASSERT_TRUE(nowstamp_test::read_file_times(path, &times));
    EXPECT_EQ(times.access, times.write);
    EXPECT_EQ(times.write % second, 0);
    // The stamp comes from the clock that dates writes, which may lag the
    // one read here by a tick: allow a second before the reading.
    EXPECT_GE(times.write, before / second * second - second);
    EXPECT_LE(times.write, after);
    EXPECT_EQ(contents_of(path), contents);
    EXPECT_EQ(error_code, 0);
}

TEST_F(Stamp, StampsTheSameFileAgainWithItsOwnReading) {
    std::string path = make_file("twice", "");
    ASSERT_EQ(nowstamp::_utime(path.c_str()), 0);
    nowstamp_test::file_times first;
    ASSERT_TRUE(nowstamp_test::read_file_times(path, &first));
    // Move the times away, so the second stamp has to set them afresh.
    set_times(path, first.write - 3600 * second);
    ASSERT_EQ(nowstamp::_utime(path.c_str()), 0);
    nowstamp_test::file_times second_stamp;
    ASSERT_TRUE(nowstamp_test::read_file_times(path, &second_stamp));
    EXPECT_GE(second_stamp.write, first.write);
    EXPECT_EQ(second_stamp.access, second_stamp.write);
}

// The step after the open, given the clock's reading: the reading is the
// stamp, down to the second, and one before 1970 stamps nothing.
TEST_F(Stamp, TheGivenSecondIsTheStamp) {
    const struct {
        std::int64_t now;
        int result;
    } rows[] = {
        {0, 0},             // 1970-01-01 00:00:00 itself
        {1000000000, 0},    // 2001-09-09
        {2147483647, 0},    // 2038-01-19 03:14:07, the last second a signed 32-bit count holds
        {2147483648, 0},    // 2038-01-19 03:14:08, the first it does not
        {2208988800, 0},    // 2040-01-01
        {4294967296, 0},    // 2106-02-07 06:28:16, past an unsigned 32-bit count
        {4323283200, 0},    // 2107-01-01
        {-1, -1},           // a second before 1970, as a failed reading gives
        {-86400 * 365, -1},  // a year before
        {INT64_MIN, -1},
    };
    for (const auto& row : rows) {
        std::string path = make_file("read", "");
        const nowstamp::opened_file opened = nowstamp::open_for_stamping(path.c_str());
        ASSERT_EQ(opened.error, 0u);
        // Read once the file is open: under Wine the open's GetFileType moves
        // the access time.
        nowstamp_test::file_times before;
        ASSERT_TRUE(nowstamp_test::read_file_times(path, &before));
        error_code = -7;
        EXPECT_EQ(nowstamp::stamp_at(opened.file, row.now), row.result) << row.now;
        nowstamp_test::file_times after;
        ASSERT_TRUE(nowstamp_test::read_file_times(path, &after));
        nowstamp::close_file(opened.file);
        if (row.result == 0) {
            EXPECT_EQ(error_code, -7) << row.now;
            EXPECT_EQ(after.write, row.now * second) << row.now;
            EXPECT_EQ(after.access, row.now * second) << row.now;
        } else {
            EXPECT_EQ(error_code, 22) << row.now;
            EXPECT_EQ(after.write, before.write) << row.now;
            EXPECT_EQ(after.access, before.access) << row.now;
        }
    }
}

TEST_F(Stamp, FailuresOfTheOpenAreClassified) {
    fs::create_directory(folder / "folder");
    const struct {
        std::string name;
        int code;
    } rows[] = {
        {"missing.txt", 2},
        {"missing-folder/file.txt", 2},
        {"", 2},
        {"folder", 13},
        // Past the longest path either system takes: refused, not cut short.
        {std::string(40000, 'x'), 2},
    };
    for (const auto& row : rows) {
        std::string path = row.name.empty() ? "" : (folder / row.name).string();
        error_code = -7;
        EXPECT_EQ(nowstamp::_utime(path.c_str()), -1) << row.name.substr(0, 40);
        EXPECT_EQ(error_code, row.code) << row.name.substr(0, 40);
    }
    // A name that does not exist is never made.
    EXPECT_FALSE(fs::exists(folder / "missing.txt"));
    EXPECT_FALSE(fs::exists(folder / "missing-folder"));
}

}  // namespace
