#include <gtest/gtest.h>

#include "common/text.hpp"

using velmora::decode_utf8_lossy;
using velmora::trim;

TEST(DecodeUtf8Lossy, KeepsValidTextAndReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                 // truncated at the end
        {"\xE4\xB8" "x", "\xEF\xBF\xBD" "x"},                      // truncated 3-byte form is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Trim, CutsBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim("  a b \r\n"), "a b");
    EXPECT_EQ(trim("\t\t"), "");
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(trim("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // a CJK character ending in 0xAD is not a blank
}
