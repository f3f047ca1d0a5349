#include "number_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReadSegmentNumber, ReadsLikeTheEditorsArguments) {
    struct Row {
        std::string segment;
        std::int32_t value;
    };
    const std::vector<Row> rows{
        {"100", 100},
        {"-50", -50},
        {"+5", 5},
        {"007", 7},
        {"12.7", 12},
        {"1e3", 1},
        {"1e+21", 1},
        {"abc", 0},
        {"-", 0},
        {"", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"%2D5", 0},
        {" \t\n\v\f\r42", 42},
        {"  -7x", -7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {std::string(500, '9'), 2147483647},
        {"-" + std::string(500, '9'), -2147483647 - 1},
        {std::string(400, '0') + "12", 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.segment.substr(0, 40));
        EXPECT_EQ(ReadSegmentNumber(row.segment), row.value);
    }
}

}  // namespace
