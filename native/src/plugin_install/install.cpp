/*
 * Installs one plugin from a manifest entry. The name and version are checked as file names, the
 * archive is downloaded to a temporary folder and compared with the entry's SHA-256, and an
 * elevated PowerShell then unpacks it into the organization's plugin folder. The script for that
 * step is built as text here, with its values quoted as literals, and passed in encoded form.
 * Helpers report a problem as an optional message, where nothing means success, and install_plugin
 * turns the first one into the result shown to the user.
 */
#include "plugin_install/install.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/digest.hpp"
#include "common/http.hpp"
#include "common/logging.hpp"
#include "common/text.hpp"
#include "manifest/refresh.hpp"
#include "platform/folders.hpp"
#include "platform/org_plugins.hpp"

namespace velmora::plugin_install {

namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    // The cast matters: toupper is undefined for a negative char, which bytes from 0x80 up can be.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::u32string code_points(std::string_view utf8) {
    // Once decoded, the text is well-formed UTF-8, so the lead byte alone gives the length. E2 80
    // 99 starts with 2, becomes 0x80 and ends as U+2019.
    const std::string clean = decode_utf8_lossy(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < clean.size();) {
        const unsigned char c = static_cast<unsigned char>(clean[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if (c < 0xE0) cp = c & 0x1F, n = 2;
        else if (c < 0xF0) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        for (std::size_t k = 1; k < n && i + k < clean.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}

// The file streams leave the system's reason in errno.
std::string read_file(const fs::path& path, std::string& error) {
    // Cleared first, so that an older failure is not reported as this one; EIO stands in when the
    // stream leaves no code.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno ? errno : EIO);
        return {};
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failure here still returns the bytes read so far, so callers must test the error text, not
    // whether the data is empty.
    if (in.bad()) error = std::strerror(errno ? errno : EIO);
    return data;
}

std::optional<std::string> write_file(const fs::path& path, std::string_view data) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::string(std::strerror(errno ? errno : EIO));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Buffered bytes may reach the disk only on closing, so the stream is tested after it: a full
    // disk can show up here first.
    out.close();
    if (!out) return std::string(std::strerror(errno ? errno : EIO));
    return std::nullopt;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// The result completes a sentence that starts with the name, as in "is empty". Nothing means the
// text can serve as a single file or folder name.
std::optional<std::string> file_name_problem(std::string_view text) {
    if (text.empty()) return "is empty";
    if (text == "." || text == "..") return "is a relative folder name";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return "holds a control character";
        // The control character test has to come first: strchr also finds the terminating zero, so
        // a zero byte would match here.
        if (std::strchr("\\/:*?\"<>|", c)) return std::string("holds the character ") + static_cast<char>(c);
    }
    // Windows drops these at the end of a name, so the folder made would not have the name asked
    // for.
    if (text.back() == ' ' || text.back() == '.') return "ends in a space or full stop";
    // The part before the first full stop counts, in either case: "nul.txt" gives NUL and is
    // refused.
    const std::string stem = upper_ascii(text.substr(0, text.find('.')));
    static const std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    bool reserved = std::find(plain.begin(), plain.end(), stem) != plain.end();
    // COM1 to COM9 and LPT1 to LPT9 are reserved; COM10 is too long to match and passes.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
        reserved = true;
    if (reserved) return "is a reserved device name";
    return std::nullopt;
}

// Name "notes" with version "1.2" gives notes-1.2.zip. Both parts must have passed
// file_name_problem, since they go into the path as they are.
fs::path archive_path(const fs::path& temp_dir, const manifest::PluginEntry& entry) {
    const std::string file = entry.name + "-" + entry.version + ".zip";
    return temp_dir / "Velmora-Tray" / platform::path_from_text(file);
}

// Doubles each quote for use inside a single-quoted PowerShell string: O'Neil becomes O''Neil.
// PowerShell takes the typographic single quotes as delimiters too, so they are matched as whole
// UTF-8 sequences and doubled alike.
std::string quote_ps_literal(std::string_view text) {
    static const std::array<std::string_view, 5> quotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        for (auto q : quotes) {
            if (text.substr(i, q.size()) == q) {
                out += q;
                out += q;
                i += q.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

std::string extraction_script(std::string_view archive_path_text, std::string_view name) {
    std::string s;
    s += "\n";
    // Makes cmdlet errors end the script, so a failed removal of the old folder is not followed by
    // unpacking over it.
    s += "$ErrorActionPreference = 'Stop'\n";
    s += "$base = '" + quote_ps_literal(platform::ORG_PLUGINS_WINDOWS_PATH) + "'\n";
    s += "$zip  = '" + quote_ps_literal(archive_path_text) + "'\n";
    s += "$name = '" + quote_ps_literal(name) + "'\n";
    s += "$dst  = Join-Path $base $name\n";
    s += "\n";
    s += "if (-not (Test-Path -LiteralPath $base)) {\n";
    s += "    New-Item -ItemType Directory -Force -Path $base | Out-Null\n";
    s += "}\n";
    s += "\n";
    // The old folder goes first, because Expand-Archive overwrites files but would leave behind
    // those the new version no longer has.
    s += "if (Test-Path -LiteralPath $dst) {\n";
    s += "    Remove-Item -LiteralPath $dst -Recurse -Force\n";
    s += "}\n";
    s += "\n";
    // Unpacks into the base folder, not into $dst: the archive must itself hold a top folder with
    // the entry's name, which extract_elevated looks for afterwards.
    s += "Expand-Archive -LiteralPath $zip -DestinationPath $base -Force\n";
    return s;
}

std::string utf16le(std::string_view utf8) {
    std::string out;
    auto unit = [&out](char16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (char32_t cp : code_points(utf8)) {
        if (cp >= 0x10000) {
            // Code points past U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives
            // D83D and DE00, written as the bytes 3D D8 00 DE.
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// EncodedCommand expects base64 of UTF-16LE text. Base64 holds no quotes, so the script needs no
// further escaping inside the outer command. With -Wait the outer PowerShell lasts until the
// elevated one ends, and the archive must stay in place that long.
std::string elevation_command(std::string_view script) {
    return "Start-Process powershell -ArgumentList '-NoProfile','-WindowStyle','Hidden','-EncodedCommand','" +
           base64_encode(utf16le(script)) + "' -Verb RunAs -Wait";
}

namespace {

// Steps up to the digest check; a message when one fails.
std::optional<std::string> download_and_check(const manifest::PluginEntry& entry, const fs::path& archive) {
    logging::target("velmora_tray::plugin_install")
        ->info("Downloading {} to {}", entry.url, platform::path_text(archive));
    // The archive host's client: 60 s in all, the system's proxy, no header
    // of our own. Whatever body arrives is written; the digest judges it.
    auto client = http::Client::build({std::chrono::seconds(60), std::chrono::milliseconds(0), http::Proxy::System});
    if (!client) return "下载失败: " + client.error();
    auto response = client->send(http::Request("GET", entry.url));
    if (!response) return "下载失败: " + response.error();
    if (response->body_error) return "下载失败: " + *response->body_error;
    if (auto problem = write_file(archive, response->body)) return "下载失败: " + *problem;
    response->body.clear();

    std::string read_error;
    // The digest is taken from the file read back, not from the response in memory, so a damaged
    // write is caught too.
    const std::string data = read_file(archive, read_error);
    if (!read_error.empty()) return "无法计算 SHA256: " + read_error;
    const std::string actual = sha256_hex(data);
    // Only the entry's digest is lowered, so one written in capitals still matches; the message
    // shows it as the manifest has it.
    if (actual != lower_ascii(entry.sha256)) {
        remove_quietly(archive);
        return "文件校验失败（SHA256 不匹配）。\n预期: " + entry.sha256 + "\n实际: " + actual;
    }
    return std::nullopt;
}

// The elevated extraction; nothing on success, else the failure text.
std::optional<std::string> extract_elevated(commands::Context& ctx, const manifest::PluginEntry& entry,
                                            const fs::path& archive) {
    const std::string script = extraction_script(platform::path_text(archive), entry.name);
    platform::ProcessOptions options;
    options.no_window = false;  // this one child is started with a console
    auto run = ctx.host.runner.run("powershell", {"-NoProfile", "-Command", elevation_command(script)}, options);
    if (!run) return "powershell launch: " + run.error();
    // This is the outer PowerShell's own failure, for example when the elevation prompt is
    // declined.
    if (run->exit_code != 0) return "提权子进程失败: " + decode_utf8_lossy(run->err);
    // The outer PowerShell ends with 0 whatever the elevated script did; the
    // plugin's folder in place is what tells an extraction that worked.
    if (auto org = platform::org_plugins_folder(ctx.host.env)) {
        // With an error code is_directory does not throw; a folder that cannot be examined counts
        // as missing.
        std::error_code ec;
        if (!fs::is_directory(*org / platform::path_from_text(entry.name), ec))
            return "extract: the archive left no folder " + entry.name + " in " +
                   platform::ORG_PLUGINS_WINDOWS_PATH;
    }
    return std::nullopt;
}

}  // namespace

// Each return goes through finish, so the catalogue is refreshed after refused and failed installs
// as well. The lambda holds the result by reference: the message must be set before it is called.
InstallResult install_plugin(commands::Context& ctx, const manifest::PluginEntry& entry) {
    InstallResult result;
    auto finish = [&ctx, &result]() {
        (void)manifest::refresh_plugin_catalogue(ctx);  // after every attempt; its outcome is not ours
        return result;
    };

    // Checked before any path or script is built, since the name becomes both part of the
    // archive's file name and the plugin's folder; "..\x" is refused for its backslash.
    if (auto problem = file_name_problem(entry.name)) {
        result.message = "插件条目无效：名称 \"" + entry.name + "\" " + *problem + "，不能用作文件夹名。";
        return finish();
    }
    if (auto problem = file_name_problem(entry.version)) {
        result.message = "插件条目无效：版本 \"" + entry.version + "\" " + *problem + "，不能用作文件名。";
        return finish();
    }
    // Must stay the same folder that archive_path builds, or the download has nowhere to go. One
    // that already exists is no error.
    const fs::path temp = ctx.host.folders.temp_dir() / "Velmora-Tray";
    std::error_code ec;
    fs::create_directories(temp, ec);
    if (ec) {
        result.message = "无法创建临时目录: " + ec.message();
        return finish();
    }
    const fs::path archive = archive_path(ctx.host.folders.temp_dir(), entry);
    if (auto failure = download_and_check(entry, archive)) {
        result.message = *failure;
        return finish();
    }

    const auto failure = extract_elevated(ctx, entry, archive);
    // Removed whether or not the extraction worked, and only after it has ended.
    remove_quietly(archive);
    if (failure) {
        // Only the outcome of the extraction is tracked here; the earlier returns send no event.
        ctx.telemetry.track("plugin_install", "fail", *failure);
        result.message = "安装失败: " + *failure;
    } else {
        ctx.telemetry.track("plugin_install", "ok");
        result.success = true;
        result.message = manifest::label_of(entry) + " v" + entry.version +
                         " 已成功安装。\n\n请打开 Cowork → Customize → Connectors → Browse plugins，在 \"Your "
                         "organization\" 中点击 + 启用。";
    }
    return finish();
}

// An error comes back only when the plugin record cannot be read. A failed install is still a
// normal answer, with success false and the reason in its message.
Result<Json> install_plugin_command(commands::Context& ctx, const commands::Args& args) {
    auto entry = json::read<manifest::PluginEntry>(args.record("plugin"));
    if (!entry) return err(entry.error());
    return json::write(install_plugin(ctx, *entry));
}

}  // namespace velmora::plugin_install
