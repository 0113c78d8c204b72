// The update manifest as the download host sends it, compared with the
// program's own version as the update check does.
#include <cstdint>
#include <string_view>

#include "json_checks.hpp"
#include "updater/update_check.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    fuzz::check_parsers_agree(body);
    fuzz::check_record<updater::UpdateManifest>(body);
    auto manifest = json::read_text<updater::UpdateManifest>(body);
    if (!manifest) return 0;
    const bool newer = updater::is_newer_version(manifest->version, VERSION);
    if (newer) FUZZ_CHECK(!updater::is_newer_version(VERSION, manifest->version));
    FUZZ_CHECK(updater::update_item_title(manifest->version).find(manifest->version) != std::string::npos);
    return 0;
}
