#include "common/settings.hpp"

#include "platform/environment.hpp"

namespace velmora {

Settings builtin_settings() {
    Settings s;
    s.api_base = "https://api.velmora.example/api/v1";
    s.events_url = s.api_base + "/desktop/events";
    s.download_host = "https://dl.velmora.example";
    s.update_manifest_url = s.download_host + "/tray/manifest.json";
    s.gateway_base_url = "https://gateway.velmora.example";
    s.catalogue_url = s.gateway_base_url + "/desktop/plugins/manifest.json";
    s.website_url = "https://velmora.example";
    return s;
}

Settings settings_at(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    Settings s;
    s.api_base = base + "/api/v1";
    s.events_url = s.api_base + "/desktop/events";
    s.download_host = base;
    s.update_manifest_url = base + "/tray/manifest.json";
    s.gateway_base_url = base;
    s.catalogue_url = base + "/desktop/plugins/manifest.json";
    s.website_url = base;
    return s;
}

Settings effective_settings([[maybe_unused]] const platform::Environment& env) {
#ifdef VELMORA_DEV_ENDPOINTS
    if (auto base = env.get("VELMORA_DEV_ENDPOINT"); base && !base->empty()) return settings_at(*base);
#endif
    return builtin_settings();
}

}  // namespace velmora
