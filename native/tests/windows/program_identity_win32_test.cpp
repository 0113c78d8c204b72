// The program's identity on Windows: the AppUserModelID its notifications
// are shown under, and the version resource of its program file (this test
// program carries the product's resource script).
#include <gtest/gtest.h>

#include <windows.h>
#include <shobjidl.h>

#include <cstring>

#include "common/settings.hpp"
#include "platform/app_identity.hpp"
#include "platform/folders.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

TEST(Win32Identity, AppUserModelIdIsTheApplicationIdentifier) {
    ASSERT_TRUE(Ok(platform::set_app_identity(APP_ID)));
    PWSTR raw = nullptr;
    const HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&raw);
    if (raw) CoTaskMemFree(raw);
    if (FAILED(hr))
        GTEST_SKIP() << "this system keeps no AppUserModelID to read back (Wine accepts it and forgets it), error 0x"
                     << std::hex << static_cast<unsigned long>(hr);
    EXPECT_EQ(platform::app_identity(), "com.velmora.tray");
}

class VersionResource {
public:
    explicit VersionResource(const std::wstring& file) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, data_.data())) data_.clear();
    }
    bool ok() const { return !data_.empty(); }
    std::optional<std::string> text(const std::wstring& block, const std::wstring& name) const {
        void* p = nullptr;
        UINT len = 0;
        const std::wstring path = L"\\StringFileInfo\\" + block + L"\\" + name;
        if (!VerQueryValueW(data_.data(), path.c_str(), &p, &len) || !p) return std::nullopt;
        std::wstring value(static_cast<const wchar_t*>(p), len);
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return narrow(value);
    }
    const VS_FIXEDFILEINFO* fixed() const {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueW(data_.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(p);
    }
    std::vector<DWORD> translations() const {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &p, &len)) return {};
        std::vector<DWORD> out;
        for (UINT i = 0; i + 4 <= len; i += 4) {
            const auto* words = static_cast<const WORD*>(p) + i / 2;
            out.push_back(MAKELONG(words[1], words[0]));  // language, code page
        }
        return out;
    }

private:
    std::vector<char> data_;
};

TEST(Win32Identity, VersionResourceCarriesThePackagesNameVersionAuthorAndDescription) {
    auto exe = platform::make_system_folders()->current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error();
    const VersionResource info(exe->native());
    ASSERT_TRUE(info.ok()) << "no version resource";

    // The language and code page the strings are filed under: Chinese
    // (PRC), Unicode.
    ASSERT_EQ(info.translations(), std::vector<DWORD>{0x080404b0});
    const std::wstring block = L"080404b0";
    EXPECT_EQ(info.text(block, L"ProductName"), "Velmora 桌面助手");
    EXPECT_EQ(info.text(block, L"ProductVersion"), "0.2.26");
    EXPECT_EQ(info.text(block, L"FileVersion"), "0.2.26");
    EXPECT_EQ(info.text(block, L"CompanyName"), "Velmora");
    EXPECT_EQ(info.text(block, L"FileDescription"), "Velmora 桌面助手 — Cowork 插件商店 + 平台动态推送");
    EXPECT_EQ(info.text(block, L"OriginalFilename"), "velmora-tray.exe");
    // The program's own constants say the same.
    EXPECT_EQ(info.text(block, L"ProductName"), PACKAGE_NAME);
    EXPECT_EQ(info.text(block, L"ProductVersion"), VERSION);
    EXPECT_EQ(info.text(block, L"CompanyName"), PACKAGE_AUTHOR);
    EXPECT_EQ(info.text(block, L"FileDescription"), PACKAGE_DESCRIPTION);

    // The numeric version Explorer sorts and compares by is the same version.
    const VS_FIXEDFILEINFO* fixed = info.fixed();
    ASSERT_NE(fixed, nullptr);
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, VERSION);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Win32Identity, ProgramFileCarriesTheIcon) {
    // The icon group Explorer shows (read as resources: drawing it would
    // need a display), and each image it lists.
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(self, group)));
    ASSERT_NE(dir, nullptr);
    const WORD count = dir[2];  // reserved, type (1: icon), count
    EXPECT_EQ(dir[1], 1);
    ASSERT_GE(count, 1);
    const auto* entries = reinterpret_cast<const BYTE*>(dir + 3);
    for (WORD i = 0; i < count; ++i) {
        // Each entry is 14 bytes and ends with the image's resource id.
        WORD id = 0;
        std::memcpy(&id, entries + 14 * i + 12, sizeof id);
        EXPECT_NE(FindResourceW(self, MAKEINTRESOURCEW(id), RT_ICON), nullptr) << id;
    }
}

}  // namespace
}  // namespace velmora::testing
