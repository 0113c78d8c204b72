// Known folders, the temp folder, the program path, the environment and the
// random source of the Win32 layer, as Wine implements them.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <regex>

#include "platform/environment.hpp"
#include "platform/random.hpp"
#include "state/system_helpers.hpp"
#include "support/fakes.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::narrow_strict;
using platform::win32::widen;

std::wstring env_w(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return std::wstring(buf, n);
}

TEST(Win32Folders, LocalAppDataIsTheKnownFolderAndTheDataDirIsOnlyAPath) {
    platform::SystemHost system;
    auto host = system.host();
    auto base = host.folders.local_app_data();
    ASSERT_TRUE(base);
    // Wine's LocalAppData is C:\users\<user>\AppData\Local, as on Windows,
    // and Wine sets LOCALAPPDATA to the same folder.
    EXPECT_TRUE(base->is_absolute()) << base->string();
    EXPECT_EQ(base->filename(), L"Local");
    EXPECT_EQ(base->parent_path().filename(), L"AppData");
    EXPECT_TRUE(fs::is_directory(*base));
    const std::wstring env = env_w(L"LOCALAPPDATA");
    if (!env.empty()) {
        EXPECT_TRUE(fs::equivalent(*base, fs::path(env)));
    }

    auto dir = state::data_dir(host);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->native(), base->native() + L"\\Velmora\\Tray");
    EXPECT_FALSE(fs::exists(*dir)) << "the lookup must not create the folder";
}

TEST(Win32Folders, TempDirIsTheSystemsAndWritable) {
    auto folders = platform::make_system_folders();
    const fs::path temp = folders->temp_dir();
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    EXPECT_EQ(temp.native(), std::wstring(buf, n));
    EXPECT_TRUE(fs::is_directory(temp));
    const fs::path file = temp / ("velmora-" + std::to_string(GetCurrentProcessId()) + ".txt");
    { std::ofstream(file) << "x"; }
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);
}

TEST(Win32Folders, CurrentExeIsThisTestProgram) {
    auto exe = platform::make_system_folders()->current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), L"velmora_windows_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(Win32Text, Utf16ConversionsAndUnpairedSurrogates) {
    const std::string text = "C:\\Users\\张三\\AppData\\Local \xF0\x9F\x98\x80";
    EXPECT_EQ(narrow(widen(text)), text);
    EXPECT_EQ(narrow_strict(widen(text)), text);
    const std::wstring lone = L"C:\\Users\\a" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"b";
    EXPECT_EQ(narrow_strict(lone), std::nullopt);
    EXPECT_EQ(platform::path_text(fs::path(lone)), "C:\\Users\\a\xEF\xBF\xBD" "b");
    EXPECT_EQ(platform::path_text_strict(fs::path(lone)), std::nullopt);
}

TEST(Win32Text, PathsAndTextMeetInUtf8WhateverTheAnsiCodePage) {
    // Names the ANSI code page cannot hold (Chinese, an emoji): the
    // standard library's narrow conversions may throw or mangle them.
    const std::string name = "日志 \xF0\x9F\x98\x80.log";
    const fs::path path = platform::path_from_text(name);
    EXPECT_EQ(path.native(), L"日志 \U0001F600.log");
    EXPECT_EQ(platform::path_text(path), name);
    EXPECT_EQ(platform::path_text_strict(path), name);
    // A real file of that name, listed and read back.
    WinTempDir dir;
    { std::ofstream(dir.path() / path) << "x"; }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(platform::path_text(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST(Win32Environment, ReadsSetEmptyAndUnsetVariables) {
    auto env = platform::make_system_environment();
    SetEnvironmentVariableW(L"VELMORA_TEST_VAR", L"值 value");
    EXPECT_EQ(env->get("VELMORA_TEST_VAR"), "值 value");
    SetEnvironmentVariableW(L"VELMORA_TEST_VAR", L"");
    EXPECT_EQ(env->get("VELMORA_TEST_VAR"), "");
    // Not valid Unicode: bytes that are not valid UTF-8 either (the
    // surrogate's three bytes), never a text with U+FFFD in its place.
    SetEnvironmentVariableW(L"VELMORA_TEST_VAR", (L"a" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"b").c_str());
    EXPECT_EQ(env->get("VELMORA_TEST_VAR"), "a\xED\xA0\x80" "b");
    SetEnvironmentVariableW(L"VELMORA_TEST_VAR", nullptr);
    EXPECT_EQ(env->get("VELMORA_TEST_VAR"), std::nullopt);
}

TEST(Win32Random, InstallIdsAreVersion4UuidsFromTheSystemSource) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::random_bytes(a, sizeof a));
    ASSERT_TRUE(platform::random_bytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string id = state::new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_NE(id, state::new_uuid_v4());
}

}  // namespace
}  // namespace velmora::testing
