/*
 * Checks that arguments joined into one Windows command line can be split back unchanged. The
 * first test pins the exact quoted text, since a round trip alone would miss a mistake that
 * quoting and splitting share. Later tests join a list behind a program name, drop that name and
 * compare the split with the list, then split hand-written lines.
 */
#include <gtest/gtest.h>

#include "platform/windows_cmdline.hpp"

namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereNeeded) {
    struct Case {
        std::string arg, written;
    } cases[] = {
        {"query", "query"},
        {"HKCU\\SOFTWARE\\Velmora", "HKCU\\SOFTWARE\\Velmora"},
        {"Velmora Tray", "\"Velmora Tray\""},
        {"", "\"\""},
        {"\"C:\\Program Files\\app.exe\"", "\"\\\"C:\\Program Files\\app.exe\\\"\""},
        {"a\\\\b", "a\\\\b"},
        {"ends with \\", "\"ends with \\\\\""},
        {"say \\\"hi\\\"", "\"say \\\\\\\"hi\\\\\\\"\""},
    };
    // Backslashes are doubled only before a quote, including the closing one: a\\b stays as it is,
    // while a backslash before an inner quote becomes three.
    for (const auto& c : cases) {
        std::string line;
        velmora::platform::append_windows_arg(line, c.arg);
        EXPECT_EQ(line, c.written) << c.arg;
    }
}

TEST(WindowsCommandLine, EveryArgumentSurvivesTheRoundTrip) {
    const std::vector<std::string> args = {
        "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Velmora Tray", "/t", "REG_SZ", "/d",
        "\"C:\\Users\\u 1\\AppData\\Local\\Velmora\\app.exe\"", "/f", "", "tab\there", "trail\\", "\\\\server\\share\\",
        "quote\"mid", "中文 参数"};
    const std::string line = velmora::platform::windows_command_line("reg", args);
    // Must hold before the split, because substr(4) drops exactly these four characters.
    ASSERT_EQ(line.rfind("reg ", 0), 0u);
    EXPECT_EQ(velmora::platform::split_windows_args(std::string_view(line).substr(4)), args);
}

}  // namespace

namespace {

TEST(WindowsCommandLine, SplitMatchesTheRuntimesRules) {
    const std::vector<std::string> args = {"add", "HKCU\\Run", "/v", "Velmora Tray", "", "tab\there", "trail\\",
                                           "\\\\server\\share\\", "quote\"mid", "中文 参数"};
    const std::string line = velmora::platform::windows_command_line("reg", args);
    EXPECT_EQ(velmora::platform::split_windows_args(std::string_view(line).substr(4)), args);
    EXPECT_EQ(velmora::platform::split_windows_args(
                  "/c reg add \"HKCU\\SOFTWARE\\Policies\\Claude\" /v \"inferenceGatewayApiKey\" /d \"sk-1\" /f"),
              (std::vector<std::string>{"/c", "reg", "add", "HKCU\\SOFTWARE\\Policies\\Claude", "/v",
                                        "inferenceGatewayApiKey", "/d", "sk-1", "/f"}));
    // Two backslashes before a quote give one and the quote still opens, a doubled quote inside
    // quotes gives one, and \" outside is literal.
    EXPECT_EQ(velmora::platform::split_windows_args("  a\\\\\"b c\" \"x\"\"y\" \\\"q  "),
              (std::vector<std::string>{"a\\b c", "x\"y", "\"q"}));
    EXPECT_TRUE(velmora::platform::split_windows_args(" \t ").empty());
}

TEST(WindowsCommandLine, ExtraCharactersForceQuotes) {
    std::string line;
    // Without a blank in a&b, only the extra set forces the quotes.
    velmora::platform::append_windows_arg(line, "a&b", "&|");
    line += ' ';
    velmora::platform::append_windows_arg(line, "plain", "&|");
    EXPECT_EQ(line, "\"a&b\" plain");
}

}  // namespace
