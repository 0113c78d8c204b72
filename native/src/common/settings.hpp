// Built-in settings: the program's version and identity and the addresses of
// the maker's services. There is no configuration file; a development build
// may point every host at one local address (VELMORA_DEV_ENDPOINT).
#pragma once

#include <string>

#include "common/package_info.h"

namespace velmora::platform {
class Environment;
}

namespace velmora {

inline constexpr const char* VERSION = VELMORA_PACKAGE_VERSION;
inline constexpr const char* APP_ID = VELMORA_APP_ID;
// The package's name, author and description (the Windows version resource
// carries them too); the tray and the dialogs say PRODUCT_NAME.
inline constexpr const char* PACKAGE_NAME = VELMORA_PACKAGE_NAME;
inline constexpr const char* PACKAGE_AUTHOR = VELMORA_PACKAGE_AUTHOR;
inline constexpr const char* PACKAGE_DESCRIPTION = VELMORA_PACKAGE_DESCRIPTION;
inline constexpr const char* PRODUCT_NAME = "Velmora 桌面版助手";
inline constexpr const char* CONFIG_ENTRY_ID = "06987d69-f5e6-47dd-ac67-e4b7c9a20001";

struct Settings {
    std::string api_base;             // no trailing slash, ends in /api/v1
    std::string events_url;           // api_base + /desktop/events
    std::string download_host;        // serves /tray/manifest.json and the script archive
    std::string update_manifest_url;  // download_host + /tray/manifest.json
    std::string gateway_base_url;     // written into Claude Desktop's settings
    std::string catalogue_url;        // the plugin catalogue on the gateway's web host
    std::string website_url;          // the maker's website
    // SHA-256 (hex) of the bot bridge's script archive of this version, set
    // when the program is built; empty when the build carries none.
    std::string sidecar_sha256;
};

// The release values.
Settings builtin_settings();

// Every host at one base address, such as http://127.0.0.1:8765.
Settings settings_at(std::string base);

// The release values, or, in a development build with VELMORA_DEV_ENDPOINT
// set, every host at that address; a development build also takes the
// script archive's digest from VELMORA_DEV_SIDECAR_SHA256 when it is set.
Settings effective_settings(const platform::Environment& env);

}  // namespace velmora
