/*
 * Answers where the user's local data, the running executable and the temporary files are, and
 * what an environment variable holds, by asking Windows on each call. Neither class keeps state,
 * so calls need no order. Where a length is not known beforehand, the call is repeated with a
 * larger buffer until the result fits.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

class Win32Folders final : public Folders {
public:
    std::optional<std::filesystem::path> local_app_data() const override {
        PWSTR raw = nullptr;
        HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
        if (FAILED(hr)) {
            // The shell's contract leaves freeing the pointer to the caller even after a failure;
            // CoTaskMemFree accepts null.
            CoTaskMemFree(raw);
            return std::nullopt;
        }
        auto text = win32::narrow_strict(raw);
        CoTaskMemFree(raw);
        if (!text) return std::nullopt;
        return std::filesystem::path(win32::widen(*text));
    }

    Result<std::filesystem::path> current_exe() const override {
        std::vector<wchar_t> buf(MAX_PATH);
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) return err(win32::error_text(GetLastError()));
            // A path that does not fit is cut off and the count equals the buffer size, so only a
            // smaller count proves it whole. The needed size is not told, hence the doubling: 260,
            // 520, 1040.
            if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
            buf.resize(buf.size() * 2);
        }
    }

    std::filesystem::path temp_dir() const override {
        // A TMP or TEMP longer than the buffer makes GetTempPathW answer with
        // the size it needs instead of the path.
        std::vector<wchar_t> buf(MAX_PATH + 1);
        for (;;) {
            DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
            if (n == 0) return std::filesystem::path(L"C:\\Windows\\Temp");
            if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
            buf.resize(n + 1);
        }
    }
};

class Win32Environment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        std::wstring wname = win32::widen(name);
        std::wstring value(256, L'\0');
        for (;;) {
            // An empty variable also gives 0 and may leave the last error untouched; without this
            // reset, an old ERROR_ENVVAR_NOT_FOUND would make it look unset.
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (n < value.size()) {  // the length without the terminator
                value.resize(n);
                return win32::narrow_wtf8(value);
            }
            // A value of 300 characters first gives 301 against the 256 here; the second call then
            // gives 300, which is below 301 and ends the loop.
            value.resize(n);  // the size it needs, terminator included; it may grow meanwhile
        }
    }
};

}  // namespace

std::unique_ptr<Folders> make_system_folders() { return std::make_unique<Win32Folders>(); }
std::unique_ptr<Environment> make_system_environment() { return std::make_unique<Win32Environment>(); }

}  // namespace velmora::platform

namespace velmora::platform {
std::string path_text(const std::filesystem::path& p) { return win32::narrow(p.native()); }
std::optional<std::string> path_text_strict(const std::filesystem::path& p) { return win32::narrow_strict(p.native()); }
}  // namespace velmora::platform
