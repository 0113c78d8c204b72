/*
 * Fills a Settings value either from the fixed release addresses or from one base address that
 * stands in for every host. A build with VELMORA_DEV_ENDPOINTS defined lets the environment
 * replace the release values; any other build ignores the environment argument.
 */
#include "common/settings.hpp"

#include "platform/environment.hpp"

#ifndef VELMORA_SIDECAR_SHA256
#define VELMORA_SIDECAR_SHA256 ""
#endif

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
    s.sidecar_sha256 = VELMORA_SIDECAR_SHA256;
    return s;
}

// A base of `host//` is first cut to `host`, so api_base comes out as `host/api/v1` without
// doubled slashes.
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
    s.sidecar_sha256 = VELMORA_SIDECAR_SHA256;
    return s;
}

Settings effective_settings([[maybe_unused]] const platform::Environment& env) {
#ifdef VELMORA_DEV_ENDPOINTS
    Settings s = builtin_settings();
    if (auto base = env.get("VELMORA_DEV_ENDPOINT"); base && !base->empty()) s = settings_at(*base);
    // Applied after the endpoint, because settings_at replaces the whole struct and would discard
    // a digest set earlier.
    if (auto digest = env.get("VELMORA_DEV_SIDECAR_SHA256"); digest && !digest->empty()) s.sidecar_sha256 = *digest;
    return s;
#else
    return builtin_settings();
#endif
}

}  // namespace velmora
