#include "feishu/sidecar_sync.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "common/digest.hpp"
#include "common/http.hpp"
#include "common/logging.hpp"
#include "common/settings.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"
#include "state/system_helpers.hpp"

namespace velmora::feishu {

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string io_error(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    std::string error() const {
        const char* text = archive_error_string(a);
        return text ? text : "unknown archive error";
    }
};

// The entry's name as UTF-8 where the archive says so, else its bytes.
std::string entry_name(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    if (const char* raw = archive_entry_pathname(e)) return raw;
    return {};
}

// A symbolic link, or on Windows a junction (which MSVC's library reports
// as a type of its own).
bool is_link(const fs::file_status& status) {
#ifdef _MSC_VER
    if (status.type() == fs::file_type::junction) return true;
#endif
    return fs::is_symlink(status);
}

// A link (or a junction) is never followed inside the script folder: one
// found where a folder of the archive goes is removed and a real folder made
// in its place, so the refresh writes the archive's files into the script
// folder and never into whatever the link points at. What the link pointed
// at is left as it was. Makes every folder from `folder` down to
// `folder / relative` (the last one included). Fails only when a link cannot
// be removed; any other failure shows when the entry is written.
Status make_real_folders(const fs::path& folder, const fs::path& relative) {
    fs::path at = folder;
    for (const auto& part : relative) {
        at /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        if (is_link(status)) {
            if (!fs::remove(at, ec)) return err("create " + platform::path_text(at) + ": " + ec.message());
        } else if (fs::exists(status)) {
            continue;  // a folder, or a file in the way: writing below it fails with a clear text
        }
        fs::create_directory(at, ec);
    }
    return {};
}

Status write_entry(ArchiveReader& reader, const fs::path& folder, const fs::path& relative) {
    const fs::path target = folder / relative;
    if (auto made = make_real_folders(folder, relative.parent_path()); !made) return made;
    // A link left in the way is replaced, never written through; so is a
    // file that shares its content with another name (a hard link).
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (is_link(status) || (fs::is_regular_file(status) && fs::hard_link_count(target, ec) > 1))
        if (!fs::remove(target, ec)) return err("create " + platform::path_text(target) + ": " + ec.message());
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return err("create " + platform::path_text(target) + ": " + io_error(errno ? errno : EIO));
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const la_ssize_t n = archive_read_data(reader.a, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return err("write " + platform::path_text(target) + ": " + reader.error());
        out.write(buffer.data(), n);
        if (!out) return err("write " + platform::path_text(target) + ": " + io_error(errno ? errno : EIO));
    }
    out.flush();
    if (!out) return err("write " + platform::path_text(target) + ": " + io_error(errno ? errno : EIO));
    return {};
}

}  // namespace

bool names_node_folder(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    constexpr std::string_view node = "node";
    if (part.size() != node.size()) return false;
    for (std::size_t i = 0; i < node.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(part[i])) != node[i]) return false;
    return true;
}

std::optional<fs::path> sidecar_entry_target(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    if (n.front() == '/') return std::nullopt;  // rooted, or a network path
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= n.size()) {
        const auto slash = std::min(n.find('/', start), n.size());
        const std::string part = n.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // "C:x" and "C:\x" name a drive; a colon elsewhere names a stream.
        if (part.find(':') != std::string::npos) return std::nullopt;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty() || names_node_folder(parts.front())) return std::nullopt;
    fs::path target;
    for (const auto& p : parts) target /= utf8_path(p);
    return target;
}

Status extract_sidecar_archive(std::string_view zip, const fs::path& folder) {
    ArchiveReader reader;
    archive_read_support_format_zip(reader.a);
    if (archive_read_open_memory(reader.a, zip.data(), zip.size()) != ARCHIVE_OK)
        return err("zip open: " + reader.error());
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return err("zip entry: " + reader.error());
        const std::string name = entry_name(entry);
        const auto type = archive_entry_filetype(entry);
        // Only files and folders: links and devices are skipped.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry)) continue;
        const auto relative = sidecar_entry_target(name);
        if (!relative) continue;
        const bool is_folder = type == AE_IFDIR || name.back() == '/' || name.back() == '\\';
        if (is_folder) {
            if (auto made = make_real_folders(folder, *relative); !made) return made;
            continue;
        }
        if (auto w = write_entry(reader, folder, *relative); !w) return w;
    }
    return {};
}

Result<SyncOutcome> refresh_sidecar(commands::Context& ctx) {
    auto dir = state::data_dir(ctx.host);
    if (!dir) return SyncOutcome::NoCopy;
    const fs::path folder = *dir / "sidecar";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return SyncOutcome::NoCopy;

    const fs::path marker = folder / ".version";
    const std::string installed(trim(state::read_file_whole(marker).value_or("")));
    auto state_log = logging::target("velmora_tray::state");
    if (installed == VERSION) {
        state_log->debug("sidecar version match: {}", installed);
        return SyncOutcome::UpToDate;
    }
    state_log->info("sidecar version mismatch (installed={}, expected={}), refreshing from CDN", installed, VERSION);

    auto client = http::Client::build({.timeout = std::chrono::seconds(60), .proxy = http::Proxy::None});
    if (!client) return err("client build: " + client.error());
    const std::string url = ctx.settings.download_host + "/tray/sidecar-" + VERSION + ".zip";
    auto response = client->send(http::Request("GET", url));
    if (!response) return err("download: " + response.error());
    if (response->status < 200 || response->status > 299)
        return err("download status: " + http::status_error_text(response->status, url));
    if (response->body_error) return err("download body: " + *response->body_error);

    const std::string expected = lower(ctx.settings.sidecar_sha256);
    const std::string actual = sha256_hex(response->body);
    if (expected.empty()) return err("sha256 mismatch: this build carries no digest for " + std::string(VERSION));
    if (actual != expected) return err("sha256 mismatch: expected " + expected + ", got " + actual);

    if (auto extracted = extract_sidecar_archive(response->body, folder); !extracted) return err(extracted.error());

    {
        errno = 0;
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        if (out) out << VERSION;
        if (out) out.flush();
        if (!out) return err("write marker: " + io_error(errno ? errno : EIO));
    }
    state_log->info("sidecar synced to {}", VERSION);
    return SyncOutcome::Synced;
}

void sync_sidecar(commands::Context& ctx) {
    auto outcome = refresh_sidecar(ctx);
    if (!outcome) {
        logging::target("velmora_tray")->warn("sidecar sync failed: {}", outcome.error());
        ctx.telemetry.track("sidecar_sync", "fail", outcome.error());
        return;
    }
    if (*outcome == SyncOutcome::Synced) ctx.telemetry.track("sidecar_sync", "ok");
}

}  // namespace velmora::feishu
