/*
 * Reaches the operating system through the Host handed in: files go through the platform layer,
 * while registry values and PowerShell output come from child processes started by its runner.
 * Readers turn a failed start or a non-zero exit into nothing or a default, whereas the autostart
 * setters return an error text. Nothing is kept between calls, so a value written by one function
 * is seen by the next only through the registry or the disk.
 */
#include "state/system_helpers.hpp"

#include <array>
#include <cstdio>

#include "common/text.hpp"
#include "platform/append_file.hpp"
#include "platform/output_file.hpp"
#include "platform/random.hpp"

namespace velmora::state {

using platform::Host;

std::optional<std::filesystem::path> data_dir(const Host& host) {
    auto base = host.folders.local_app_data();
    if (!base) return std::nullopt;
    return *base / "Velmora" / "Tray";
}

std::optional<std::string> read_file_whole(const std::filesystem::path& path) {
    // Opened so that a whole-file write of another thread can replace the
    // file meanwhile (on Windows a file open through std::ifstream cannot be
    // replaced, and that write would fail).
    auto file = platform::open_input_file(path);
    if (!file) return std::nullopt;
    auto bytes = (*file)->read_rest();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

Status write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows when the file is created
    // A name of its own for each write, so that two writers never share one.
    unsigned char random[6] = {};
    // Six bytes become twelve hex digits, high half first: 0x3F adds "3f".
    platform::random_bytes(random, sizeof random);
    std::string tag;
    for (unsigned char b : random) tag += "0123456789abcdef"[b >> 4], tag += "0123456789abcdef"[b & 15];
    std::filesystem::path temp = path;
    // Appending keeps the temporary file in the target's own folder and leaves the full name
    // readable, so state.json becomes state.json.<12 digits>.tmp.
    temp += "." + tag + ".tmp";
    // The lambda ends the file object's life before the name is removed or moved into place;
    // Windows commonly refuses either on a file still open. A failed write returns before the
    // sync, and both failures take the cleanup path below.
    Status written = [&]() -> Status {
        auto file = platform::create_output_file(temp);
        if (!file) return err(file.error());
        if (auto w = (*file)->write(bytes); !w) return w;
        return (*file)->sync();
    }();
    if (!written) {
        // The result of the removal is ignored, so the caller gets the write error that started
        // it.
        std::filesystem::remove(temp, ec);
        return written;
    }
    // Removes the new file itself when the replace fails, but never while
    // the old content is not back under the file's name.
    return platform::replace_with_new_file(temp, path);
}

// Walks the output line by line. From "    InstallId    REG_SZ    abc" followed by CR LF it
// returns "abc".
std::optional<std::string> reg_text_value(std::string_view output, std::string_view name) {
    const std::string text = decode_utf8_lossy(output);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a newline is still examined: substr took all that was left, and the
        // empty rest then ends the loop.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The key's own heading line may hold the name too; having no REG_SZ, it is passed over by
        // the next test.
        if (!contains(line, name)) continue;
        const auto at = line.find("REG_SZ");
        if (at == std::string_view::npos) continue;
        // 6 is the length of "REG_SZ".
        const auto candidate = trim(line.substr(at + 6));
        if (candidate.empty()) continue;
        return std::string(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> reg_query_text(const Host& host, std::string_view key, std::string_view name) {
    auto run = host.runner.run("reg", {"query", std::string(key), "/v", std::string(name)});
    if (!run || run->exit_code != 0) return std::nullopt;
    return reg_text_value(run->out, name);
}

std::optional<std::string> run_powershell(const Host& host, std::string_view script) {
    // Makes PowerShell write UTF-8, which the decoding below expects; in the console's own code
    // page, non-ASCII text would come out garbled. The script follows unchanged, so quoting is up
    // to the caller.
    std::string command = "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;";
    command += script;
    auto run = host.runner.run("powershell", {"-NoProfile", "-Command", command});
    if (!run || run->exit_code != 0) return std::nullopt;
    return std::string(trim(decode_utf8_lossy(run->out)));
}

std::optional<std::string> read_install_id(const Host& host) { return reg_query_text(host, VELMORA_KEY, "InstallId"); }

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    platform::random_bytes(b.data(), b.size());
    // Puts the version, 4, in the high half of byte 6 (0xAB becomes 0x4B); the next line sets the
    // top two bits of byte 8 to 10, the variant (0xFF becomes 0xBF).
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 36 characters and the terminating zero.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Returns the new id whether or not storing it worked, so a caller always has one to use.
std::string get_or_create_install_id(const Host& host) {
    if (auto id = read_install_id(host)) return *id;
    std::string id = new_uuid_v4();
    (void)host.runner.run("reg", {"add", VELMORA_KEY, "/v", "InstallId", "/t", "REG_SZ", "/d", id, "/f"});
    return id;
}

// On unless switched off: a missing value or a failed query counts as enabled. reg prints a DWORD
// in hex, so a stored 0 shows as 0x0 and a stored 1 as 0x1.
bool is_telemetry_enabled(const Host& host) {
    auto run = host.runner.run("reg", {"query", VELMORA_KEY, "/v", "TelemetryEnabled"});
    if (!run || run->exit_code != 0) return true;
    return !contains(decode_utf8_lossy(run->out), "0x0");
}

void set_telemetry_enabled(const Host& host, bool enabled) {
    (void)host.runner.run("reg",
                          {"add", VELMORA_KEY, "/v", "TelemetryEnabled", "/t", "REG_DWORD", "/d", enabled ? "1" : "0", "/f"});
}

// Looks only at whether the value exists, not at which program it names.
bool autostart_enabled(const Host& host) {
    auto run = host.runner.run("reg", {"query", RUN_KEY, "/v", AUTOSTART_VALUE});
    return run && run->exit_code == 0;
}

Status enable_autostart(const Host& host) {
    auto exe = host.folders.current_exe();
    if (!exe) return err("current_exe: " + exe.error());
    // The quotes keep a path with spaces together when Windows runs the entry at sign-in.
    const std::string data = "\"" + platform::path_text(*exe) + "\"";
    auto run = host.runner.run("reg", {"add", RUN_KEY, "/v", AUTOSTART_VALUE, "/t", "REG_SZ", "/d", data, "/f"});
    if (!run) return err(run.error());
    if (run->exit_code == 0) return {};
    return err("reg add: " + decode_utf8_lossy(run->err));
}

Status disable_autostart(const Host& host) {
    auto run = host.runner.run("reg", {"delete", RUN_KEY, "/v", AUTOSTART_VALUE, "/f"});
    if (!run) return err(run.error());
    if (run->exit_code == 0) return {};
    // reg also fails when there is nothing to delete, so the value is looked up again: disabling
    // twice succeeds both times, and only an entry still present is an error.
    if (autostart_enabled(host)) return err("reg delete 失败（注册表项仍存在）");
    return {};
}

}  // namespace velmora::state
