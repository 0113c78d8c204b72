// Elevation through the UAC prompt: ShellExecuteExW with the verb "runas".
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <shared_mutex>

#include "platform/elevation.hpp"
#include "platform/win32/create_process.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

class Win32Elevation final : public Elevation {
public:
    ElevatedRun run_elevated(std::string_view program, std::string_view parameters,
                             std::chrono::milliseconds wait) override {
        const std::wstring file = win32::widen(program);
        const std::wstring params = win32::widen(parameters);
        SHELLEXECUTEINFOW sei{};
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_NOCLOSEPROCESS;
        sei.hwnd = nullptr;
        sei.lpVerb = L"runas";
        sei.lpFile = file.c_str();
        sei.lpParameters = params.c_str();
        sei.lpDirectory = nullptr;
        sei.nShow = SW_HIDE;

        ElevatedRun run;
        // The shell may hand the launch to COM objects, so COM is set up on
        // this thread for the call (callers run on runtime workers, where
        // nobody else has); a thread already in another apartment keeps it.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // The shell starts cmd.exe with CreateProcessW (see stop_process_starts).
        BOOL launched = FALSE;
        {
            std::shared_lock starting(win32::process_start_lock());
            launched = ShellExecuteExW(&sei);
        }
        const DWORD e = launched ? ERROR_SUCCESS : GetLastError();
        if (SUCCEEDED(com)) CoUninitialize();
        if (!launched) {
            run.outcome = e == ERROR_CANCELLED ? ElevatedRun::Outcome::Declined : ElevatedRun::Outcome::NotStarted;
            run.detail = win32::error_text(e);
            return run;
        }
        if (!sei.hProcess) {
            run.outcome = ElevatedRun::Outcome::NoProcess;
            return run;
        }
        const auto ms = wait.count() < 0 ? 0 : wait.count();
        const DWORD waited = WaitForSingleObject(sei.hProcess, ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
        DWORD code = 1;
        if (!GetExitCodeProcess(sei.hProcess, &code)) code = 1;
        CloseHandle(sei.hProcess);
        run.exit_code = code;
        // After a time-out the code reads STILL_ACTIVE (259): not a success.
        run.outcome = waited == WAIT_TIMEOUT ? ElevatedRun::Outcome::TimedOut : ElevatedRun::Outcome::Exited;
        return run;
    }

    std::intptr_t open_elevated(const std::filesystem::path& file) override {
        const std::wstring path = file.wstring();
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        HINSTANCE h = nullptr;
        {
            std::shared_lock starting(win32::process_start_lock());
            h = ShellExecuteW(nullptr, L"runas", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        }
        if (SUCCEEDED(com)) CoUninitialize();
        return reinterpret_cast<std::intptr_t>(h);
    }
};

}  // namespace

std::unique_ptr<Elevation> make_system_elevation() { return std::make_unique<Win32Elevation>(); }

}  // namespace velmora::platform
