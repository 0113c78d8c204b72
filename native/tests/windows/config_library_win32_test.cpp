// Claude Desktop's config library on real files under a temp %APPDATA%
// whose path holds a blank and non-ASCII text, read through the Win32
// environment: Windows paths, UTF-8 content, no final line feed.
#include <gtest/gtest.h>

#include <windows.h>

#include "account/claude_settings.hpp"
#include "support/files.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::account;
namespace fs = std::filesystem;

struct Win32ConfigLibrary : ::testing::Test {
    WinTempDir profile;
    fs::path appdata = profile.path() / "AppData" / "Roaming";
    ScopedWinEnv appdata_var{L"APPDATA", appdata.c_str()};
    platform::SystemHost system;
    platform::Host host = system.host();
    Settings settings = builtin_settings();
    fs::path dir = appdata / "Claude-3p" / "configLibrary";
    fs::path entry = dir / "06987d69-f5e6-47dd-ac67-e4b7c9a20001.json";
    fs::path meta = dir / "_meta.json";
};

TEST_F(Win32ConfigLibrary, FreshFoldersAndBothFilesExactly) {
    // The folder is built with Windows separators from %APPDATA% as it is.
    auto where = config_library_dir(host.env);
    ASSERT_TRUE(where.ok()) << where.error();
    EXPECT_EQ(where->native(), appdata.native() + L"\\Claude-3p\\configLibrary");

    ASSERT_TRUE(Ok(write_config_library(host, settings, "sk-新钥")));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(read_text(entry),
              "{\n"
              "  \"inferenceProvider\": \"gateway\",\n"
              "  \"inferenceGatewayBaseUrl\": \"https://gateway.velmora.example\",\n"
              "  \"inferenceGatewayAuthScheme\": \"bearer\",\n"
              "  \"inferenceGatewayApiKey\": \"sk-新钥\",\n"
              "  \"coworkEgressAllowedHosts\": [\n"
              "    \"dl.velmora.example\",\n"
              "    \"open.feishu.cn\",\n"
              "    \"*.feishu.cn\",\n"
              "    \"*.larksuite.com\"\n"
              "  ]\n"
              "}");
    EXPECT_EQ(read_text(meta),
              "{\n"
              "  \"appliedId\": \"06987d69-f5e6-47dd-ac67-e4b7c9a20001\",\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"06987d69-f5e6-47dd-ac67-e4b7c9a20001\",\n"
              "      \"name\": \"Velmora\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

// An entry written elsewhere (CRLF line ends, a byte-order-free UTF-8 text of
// its own) keeps its keys and their places; the new key replaces the old in place.
TEST_F(Win32ConfigLibrary, ExistingEntryKeepsItsKeysAndTheIndexStaysUntouched) {
    write_text(entry, "{\r\n  \"主题\": {\"dark\": true},\r\n  \"inferenceGatewayApiKey\": \"sk-old\",\r\n"
                       "  \"coworkEgressAllowedHosts\": null\r\n}\r\n");
    write_text(meta, "{\"appliedId\":\"someone-else\"}");
    ASSERT_TRUE(Ok(write_config_library(host, settings, "sk-new")));
    EXPECT_EQ(read_text(entry),
              "{\n"
              "  \"主题\": {\n"
              "    \"dark\": true\n"
              "  },\n"
              "  \"inferenceGatewayApiKey\": \"sk-new\",\n"
              "  \"coworkEgressAllowedHosts\": null,\n"
              "  \"inferenceProvider\": \"gateway\",\n"
              "  \"inferenceGatewayBaseUrl\": \"https://gateway.velmora.example\",\n"
              "  \"inferenceGatewayAuthScheme\": \"bearer\"\n"
              "}");
    EXPECT_EQ(read_text(meta), "{\"appliedId\":\"someone-else\"}");
}

TEST_F(Win32ConfigLibrary, EntryThatIsNoObjectIsLeftAsItIs) {
    write_text(entry, "[1,2]");
    auto r = write_config_library(host, settings, "sk-new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "config json is not object");
    EXPECT_EQ(read_text(entry), "[1,2]");
    EXPECT_FALSE(fs::exists(meta));
}

// The entry's name taken by a folder: the text names the file by its full
// Windows path, in UTF-8.
TEST_F(Win32ConfigLibrary, WriteFailureNamesTheFullWindowsPath) {
    fs::create_directories(entry / "inner");
    auto r = write_config_library(host, settings, "sk-new");
    ASSERT_FALSE(r.ok());
    const std::string prefix = "write " + platform::win32::narrow(entry.native()) + ": ";
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    EXPECT_GT(r.error().size(), prefix.size()) << "the cause is missing";
    EXPECT_NE(r.error().find("\\Claude-3p\\configLibrary\\06987d69-"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("velmora 测试 "), std::string::npos) << r.error();
}

TEST_F(Win32ConfigLibrary, AppDataErrors) {
    const std::wstring lone_surrogate = appdata.native() + L"\\" + static_cast<wchar_t>(0xD800);
    const fs::path a_file = profile.path() / "a-file";
    write_text(a_file, "x");
    const struct {
        std::optional<std::wstring> value;
        std::string error;
    } cases[] = {
        {std::nullopt, "APPDATA: environment variable not found"},
        {L"", "APPDATA: environment variable is empty"},
        // Not valid Unicode: refused, rather than a folder named with U+FFFD.
        {lone_surrogate, "APPDATA: environment variable was not valid unicode"},
        {a_file.native(), "mkdir configLibrary: "},
    };
    for (const auto& c : cases) {
        ScopedWinEnv var(L"APPDATA", c.value ? c.value->c_str() : nullptr);
        auto r = write_config_library(host, settings, "sk-new");
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_FALSE(fs::exists(appdata)) << "nothing may be created for a refused APPDATA";
}

}  // namespace
}  // namespace velmora::testing
