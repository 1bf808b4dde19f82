// SPDX-License-Identifier: MIT
// The error vocabulary against its tables, which live as data beside this
// file (error_messages.tsv, os_error_map.tsv): a changed text or row there or
// in the program fails here, naming it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "services/errors.h"
#include "support.h"

namespace {

using nowstamp::error_code;

// The rows of a data file in the folder the build names, each split at its
// tabs; blank lines and lines that begin with "#" are none.
std::vector<std::vector<std::string>> read_rows(const char* name) {
    const std::string path = std::string(NOWSTAMP_TEST_DATA) + "/" + name;
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << "cannot read " << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

class Vocabulary : public ::testing::Test {
protected:
    void SetUp() override { nowstamp_test::start_capture(); }
    void TearDown() override { nowstamp_test::stop_capture(); }
};

// Every code's report line, with the driver's prefix and with none, byte for
// byte: codes 0 to 42, and the fallback past both ends and at the extremes.
TEST_F(Vocabulary, EveryCodeReportsTheTextOfItsTable) {
    std::map<std::string, std::string> texts;
    for (const auto& row : read_rows("error_messages.tsv")) {
        ASSERT_EQ(row.size(), 2u) << row[0];
        texts[row[0]] = row[1];
    }
    std::vector<std::pair<int, std::string>> cases;
    for (int code = 0; code <= 42; ++code) {
        ASSERT_EQ(texts.count(std::to_string(code)), 1u) << "the table lacks code " << code;
        cases.emplace_back(code, texts[std::to_string(code)]);
    }
    ASSERT_EQ(texts.count("other"), 1u) << "the table lacks the fallback";
    for (int code : {43, -1, INT_MIN, INT_MAX}) cases.emplace_back(code, texts["other"]);

    for (const char* prefix : {"_utime", "", static_cast<const char*>(nullptr)}) {
        const std::string lead = prefix != nullptr && prefix[0] != '\0'
                                     ? std::string(prefix) + ": "
                                     : std::string();
        for (const auto& [code, text] : cases) {
            const std::size_t before = nowstamp_test::captured().size();
            error_code = code;
            nowstamp::report_error(prefix);
            EXPECT_EQ(nowstamp_test::captured().substr(before),
                      lead + text + nowstamp_test::line_end)
                << "code " << code << ", prefix " << (prefix ? prefix : "absent");
        }
    }
}

struct os_error_table {
    std::map<unsigned long, int> rows;
    struct range {
        unsigned long low, high;
        int code;
    };
    std::vector<range> ranges;
    int other = -1;

    int code_of(unsigned long number) const {
        if (auto row = rows.find(number); row != rows.end()) return row->second;
        for (const range& r : ranges) {
            if (number >= r.low && number <= r.high) return r.code;
        }
        return other;
    }
};

// The numbers the Windows classification is tried on, the ranges' bounds and
// their neighbours first, with what the table says of each.
TEST(OsErrorMap, EveryNumberClassifiedAsItsTableSays) {
    os_error_table table;
    for (const auto& row : read_rows("os_error_map.tsv")) {
        ASSERT_GE(row.size(), 2u) << row[0];
        const int code = std::atoi(row[1].c_str());
        if (row[0] == "other") {
            table.other = code;
        } else if (const auto dash = row[0].find('-'); dash != std::string::npos) {
            table.ranges.push_back({std::stoul(row[0].substr(0, dash)),
                                    std::stoul(row[0].substr(dash + 1)), code});
        } else {
            ASSERT_TRUE(table.rows.emplace(std::stoul(row[0]), code).second)
                << "the table lists " << row[0] << " twice";
        }
    }
    ASSERT_EQ(table.ranges.size(), 2u);
    ASSERT_NE(table.other, -1) << "the table lacks the default";

    std::vector<unsigned long> numbers = {0};
    for (const auto& r : table.ranges) {
        for (unsigned long n : {r.low - 1, r.low, r.high, r.high + 1}) numbers.push_back(n);
    }
    for (const auto& [number, code] : table.rows) numbers.push_back(number);
    // Then every number a program meets, so that a row the table lacks shows
    // too, and the largest.
    for (unsigned long n = 0; n <= 65535; ++n) numbers.push_back(n);
    numbers.push_back(4294967295UL);
    for (unsigned long number : numbers) {
        error_code = -7;
        nowstamp::classify_os_error(number);
        ASSERT_EQ(error_code, table.code_of(number)) << "system error " << number;
    }
}

}  // namespace
