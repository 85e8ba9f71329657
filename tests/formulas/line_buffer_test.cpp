// The bounded line buffer behind the formula writers.
#include "quarvex/formulas/support/line_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using quarvex::formulas::LineBuffer;

// The first begin_line adds nothing and the second puts a feed before its line, so the text ends
// without one. append_decimals puts a space between numbers but none after the last, hence the
// leading space in " 0".
TEST(LineBuffer, SeparatesLinesWithoutTrailingFeed) {
    LineBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    buffer.begin_line();
    buffer.append("p cnf 2 1");
    buffer.begin_line();
    buffer.append_decimals(std::vector<long long>{1, -2});
    buffer.append(" 0");
    EXPECT_EQ(buffer.view(), "p cnf 2 1\n1 -2 0");
    EXPECT_TRUE(buffer.printed_before());
}

// Two begin_line calls with nothing between them leave just the second one's feed. The low end is
// -LLONG_MAX, whose magnitude still fits a long long.
TEST(LineBuffer, EmptyLinesAndExtremeValues) {
    LineBuffer buffer;
    buffer.begin_line();
    buffer.begin_line();
    buffer.append_decimal(LLONG_MAX);
    buffer.append(' ');
    buffer.append_decimal(-LLONG_MAX);
    buffer.append(' ');
    buffer.append_decimal(0);
    EXPECT_EQ(buffer.view(), "\n9223372036854775807 -9223372036854775807 0");
}

TEST(LineBuffer, ReportsFullAndKeepsLineStateAcrossClear) {
    LineBuffer buffer(16);
    buffer.begin_line();
    buffer.append("0123456789");
    EXPECT_FALSE(buffer.full());
    // The feed counts towards the size: 10 + 1 + 6 = 17 characters, past the limit of 16. full()
    // only reports this; the append still keeps its whole text.
    buffer.begin_line();
    buffer.append("abcdef");
    EXPECT_TRUE(buffer.full());
    // Copied before clear() empties the buffer.
    std::string written(buffer.view());
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    buffer.begin_line();  // still not the first line: a feed comes first
    buffer.append("x");
    written += buffer.view();
    EXPECT_EQ(written, "0123456789\nabcdef\nx");
}

TEST(LineBuffer, GrowsForLinesLongerThanTheChunk) {
    LineBuffer buffer(8);
    std::string long_piece(100000, 'c');
    buffer.begin_line();
    buffer.append(long_piece);
    for (int i = 0; i < 10000; ++i) buffer.append_decimal(-123456789012LL);
    // Each number takes 13 characters, a minus sign and 12 digits, so the total is 230000.
    EXPECT_EQ(buffer.view().size(), long_piece.size() + 10000 * 13);
    EXPECT_EQ(buffer.view().substr(0, 100000), long_piece);
}

// Every digit count and every edge of the four- and eight-digit groups, both
// signs, against the standard conversion.
TEST(LineBuffer, DecimalsAtEveryGroupEdge) {
    std::vector<long long> values{0, LLONG_MAX, -LLONG_MAX};
    for (long long power = 1; power <= 1000000000000000000LL; power *= 10) {
        // For power 10000 these are 9999, 10000, 10001 and 19999.
        for (long long v : {power - 1, power, power + 1, 2 * power - 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
        // Stops at 10^18, since the loop's next multiplication by ten would overflow a long long.
        if (power > LLONG_MAX / 10) break;
    }
    LineBuffer buffer;
    std::string expected;
    for (long long v : values) {
        buffer.append_decimal(v);
        buffer.append(' ');
        expected += std::to_string(v) + ' ';
    }
    EXPECT_EQ(buffer.view(), expected);
}

TEST(LineBuffer, ClaimedTextCountsOnlyWhenCommitted) {
    LineBuffer buffer(8);
    buffer.append("ab");
    char* at = buffer.claim(1000);
    // The inner zeros must survive the split into groups: 1, 0002, 0003. The returned pointer is
    // the end of the text, which commit() takes.
    at = LineBuffer::write_decimal(at, -100020003);
    EXPECT_EQ(buffer.view(), "ab");  // not committed yet
    buffer.commit(at);
    EXPECT_EQ(buffer.view(), "ab-100020003");
    buffer.claim(50);  // abandoned claim
    buffer.append('c');
    EXPECT_EQ(buffer.view(), "ab-100020003c");
}

// Hexadecimal digits to decimal text: both ends of the 32-bit pieces and of
// the nine-digit groups, leading zeros, upper case, and a long number.
TEST(LineBuffer, HexadecimalToDecimal) {
    auto decimal = [](std::string_view hex) {
        // The marker shows that the digits are appended: if they replaced the text, substr(1)
        // would cut off the first digit.
        std::string out = "=";
        LineBuffer::append_hex_as_decimal(out, hex);
        return out.substr(1);
    };
    EXPECT_EQ(decimal(""), "0");
    EXPECT_EQ(decimal("000"), "0");
    EXPECT_EQ(decimal("ff"), "255");
    EXPECT_EQ(decimal("FF"), "255");
    EXPECT_EQ(decimal("3b9ac9ff"), "999999999");
    EXPECT_EQ(decimal("3b9aca00"), "1000000000");
    EXPECT_EQ(decimal("ffffffff"), "4294967295");
    EXPECT_EQ(decimal("100000000"), "4294967296");
    EXPECT_EQ(decimal("0000000100000000"), "4294967296");
    // This is 10^18 + 1, whose middle nine-digit group is all zeros and must still be printed in
    // full.
    EXPECT_EQ(decimal("de0b6b3a7640001"), "1000000000000000001");
    EXPECT_EQ(decimal("ffffffffffffffff"), "18446744073709551615");
    EXPECT_EQ(decimal("100000000000000000000000000000000"), "340282366920938463463374607431768211456");
    // 16**300 - 1 = 2**1200 - 1: 362 digits, 1721847945...1375.
    std::string all_f(300, 'f');
    // 300 digits make 37 pieces of eight and a leading one of four.
    std::string big = decimal(all_f);
    EXPECT_EQ(big.size(), 362u);
    EXPECT_EQ(big.substr(0, 10), "1721847945");
    EXPECT_EQ(big.substr(big.size() - 4), "1375");
}
