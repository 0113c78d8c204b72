/*
 * Sets and reads back this process's explicit AppUserModelID, by which the Windows taskbar groups
 * windows.
 */
#include <windows.h>
#include <shobjidl.h>

#include "platform/app_identity.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

Status set_app_identity(const std::string& app_id) {
    const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(win32::widen(app_id).c_str());
    if (FAILED(hr)) return err("could not set the AppUserModelID: " + win32::error_text(static_cast<DWORD>(hr)));
    return {};
}

std::optional<std::string> app_identity() {
    PWSTR id = nullptr;
    // The call fails when no ID was set explicitly, so that case gives nothing, not an error.
    if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || !id) return std::nullopt;
    std::string text = win32::narrow(id);
    CoTaskMemFree(id);
    return text;
}

}  // namespace velmora::platform
