// Helpers shared by the Windows tier's tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::testing {

// For ASSERT_TRUE/EXPECT_TRUE: a Result that succeeded; a failed one shows
// its error text.
template <class R>
::testing::AssertionResult Ok(const R& result) {
    if (result.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << result.error();
}

// The probe program built beside the test program.
inline std::string probe_program() {
    auto exe = platform::make_system_folders()->current_exe();
    return platform::path_text(exe.value().parent_path() / "velmora-win-probe.exe");
}

// Lines of a child's output without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

inline std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A REG_SZ value read through the registry API (tests only: the program
// itself reads the registry through reg.exe), or nothing when it is absent.
inline std::optional<std::wstring> registry_text(const wchar_t* subkey, const wchar_t* name) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

inline std::optional<DWORD> registry_dword(const wchar_t* subkey, const wchar_t* name) {
    DWORD value = 0, bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// A value as the registry API gives it: its type and its raw bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::string bytes;
    bool operator==(const RawValue&) const = default;
};

inline std::optional<RawValue> registry_raw(const wchar_t* subkey, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string bytes(size, '\0');
    if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return RawValue{type, bytes};
}

// What a REG_SZ value of this text holds: UTF-16LE with its terminator.
inline RawValue sz_value(const std::string& text) {
    std::wstring w = platform::win32::widen(text);
    w.push_back(L'\0');
    return RawValue{REG_SZ, std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t))};
}

inline RawValue dword_value(DWORD v) {
    return RawValue{REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}

// The names of the values under an HKCU key, in the registry's order.
inline std::vector<std::wstring> registry_value_names(const wchar_t* subkey) {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD len = 16384;
        if (RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

// A fresh folder under the system temp folder, with a blank and non-ASCII
// text in its name, removed at the end.
class WinTempDir {
public:
    WinTempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                (L"velmora 测试 " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~WinTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WinTempDir(const WinTempDir&) = delete;
    WinTempDir& operator=(const WinTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable of this process for one scope.
class ScopedWinEnv {
public:
    ScopedWinEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buf[32768];
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buf, n);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedWinEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedWinEnv(const ScopedWinEnv&) = delete;
    ScopedWinEnv& operator=(const ScopedWinEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

}  // namespace velmora::testing
