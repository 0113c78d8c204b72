/*
 * Gathers system facts, a masked registry dump and log tails into a zip held in memory, then posts
 * it with the user's description as one multipart form. upload_feedback drives the work: it
 * settles the install id and the masked key, has build_diag_zip make the archive, sends the
 * request and takes the ticket id from the JSON answer. Diagnostics that cannot be collected leave
 * a placeholder or are left out, while an error from finishing the archive, the client, the
 * network or the answer ends the upload with a text naming the problem.
 */
#include "feedback/feedback.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <filesystem>

#include "account/claude_settings.hpp"
#include "common/http.hpp"
#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "state/system_helpers.hpp"

namespace velmora::feedback {

namespace fs = std::filesystem;

namespace {

constexpr const char* POLICY_KEY = "HKCU\\SOFTWARE\\Policies\\Claude";
constexpr const char* API_KEY_VALUE = "inferenceGatewayApiKey";
constexpr const char* REDACTED = "[redacted]";

// Byte offsets of each UTF-8 character's start.
std::vector<std::size_t> char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    // Bytes of the form 10xxxxxx continue a character; any other byte starts one.
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

// An in-memory zip written through libarchive.
class ZipWriter {
public:
    // A setup failure is kept in error_, which turns add into a no-op and is returned by finish.
    explicit ZipWriter(SystemTime mtime) : mtime_(std::chrono::system_clock::to_time_t(mtime)) {
        a_ = archive_write_new();
        if (!a_) {
            error_ = "out of memory";
            return;
        }
        // One byte in the last block keeps libarchive from padding the end of the output to a full
        // block.
        if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
            archive_write_set_options(a_, "zip:compression=deflate") != ARCHIVE_OK ||
            archive_write_set_bytes_in_last_block(a_, 1) != ARCHIVE_OK ||
            archive_write_open(a_, &out_, nullptr, &ZipWriter::append, nullptr) != ARCHIVE_OK)
            error_ = text();
    }
    ~ZipWriter() {
        // Freeing an archive that was not closed may still write through append; out_ is alive
        // here, since members are destroyed after this body.
        if (a_) archive_write_free(a_);
    }
    // libarchive holds the address of out_, so the writer must stay where it is; deleting the
    // copies also rules out implicit moves.
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A failed entry is left as far as it got; the archive goes on.
    void add(const std::string& name, std::string_view content) {
        if (!error_.empty()) return;
        archive_entry* e = archive_entry_new();
        if (!e) return;
        archive_entry_set_pathname_utf8(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The header goes out before the data, so the size has to be known here.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_mtime(e, mtime_, 0);
        if (archive_write_header(a_, e) == ARCHIVE_OK && !content.empty())
            archive_write_data(a_, content.data(), content.size());
        archive_entry_free(e);
    }

    Result<std::string> finish() {
        if (!error_.empty()) return err(error_);
        // Closing writes the zip's central directory, so out_ is no complete archive until this
        // succeeds. The buffer is then moved out, which makes finish a one-time call.
        if (archive_write_close(a_) != ARCHIVE_OK) return err(text());
        return std::move(out_);
    }

private:
    static la_ssize_t append(archive*, void* user, const void* buf, size_t n) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // Reporting all n bytes as taken tells libarchive that nothing is left to write again.
        return static_cast<la_ssize_t>(n);
    }
    std::string text() const {
        const char* s = a_ ? archive_error_string(a_) : nullptr;
        return s ? s : "zip writer error";
    }

    archive* a_ = nullptr;
    std::string out_;
    std::string error_;
    std::time_t mtime_;
};

// The whole file, or its last LOG_TAIL_LIMIT bytes; nothing when it cannot be
// read. Opened like the state files, so that the logger of this or another
// instance may rotate (rename) the file meanwhile (on Windows a file open
// through std::ifstream cannot be renamed, and the rotation would fail).
std::optional<std::string> read_log_tail(const fs::path& path) {
    auto file = platform::open_input_file(path);
    if (!file) return std::nullopt;
    auto size = (*file)->size();
    if (!size) return std::nullopt;
    // A 5 MiB log is read from 3 MiB on, so the tail may begin in the middle of a line.
    const std::uint64_t from = *size > LOG_TAIL_LIMIT ? *size - LOG_TAIL_LIMIT : 0;
    if (!(*file)->seek(from)) return std::nullopt;
    // A log still being written may be shorter or longer by now: what was
    // there when it was measured, as far as it can be read.
    auto data = (*file)->read_up_to(static_cast<std::size_t>(*size - from));
    if (!data) return std::nullopt;
    return std::move(*data);
}

}  // namespace

std::optional<std::string> mask_api_key(std::string_view value) {
    if (value.size() < 13) return std::nullopt;
    // Characters, not bytes; the two ends may overlap in a short value of wide characters.
    const auto starts = char_starts(value);
    // starts turns character counts into byte offsets, so neither cut splits a character. For
    // abcdefghijklmnop, head_end is 8 and tail_start is 12, giving abcdefgh...mnop.
    const std::size_t head_end = starts.size() > 8 ? starts[8] : value.size();
    const std::size_t tail_start = starts.size() > 4 ? starts[starts.size() - 4] : 0;
    return std::string(value.substr(0, head_end)) + "..." + std::string(value.substr(tail_start));
}

std::string system_txt(const platform::Host& host) {
    std::string text = "tray_version: " + std::string(VERSION) + "\n";
    // Only reads the id; creating one is left to upload_feedback.
    text += "install_id: " + state::read_install_id(host).value_or("(none)") + "\n";
    text += "platform: windows\n";
    text += "arch: x86_64\n";
    text += std::string("telemetry_enabled: ") + (state::is_telemetry_enabled(host) ? "true" : "false") + "\n";
    if (auto info = state::run_powershell(host, COMPUTER_INFO_SCRIPT))
        text += "\n--- ComputerInfo ---\n" + *info + "\n";
    return text;
}

std::string mask_policy_dump(std::string_view output) {
    std::string text;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t nl = output.find('\n', pos);
        std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A last line without a newline moves pos to the end and stops the loop; it still gets a
        // newline in the result, and CRLF becomes LF.
        pos = nl == std::string_view::npos ? output.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (contains(line, API_KEY_VALUE)) {
            // The head runs through the type, REG_SZ being six characters, and what follows is the
            // data to mask. REG_EXPAND_SZ does not contain REG_SZ, so such a line is dropped.
            const auto sz = line.find("REG_SZ");
            if (sz == std::string_view::npos) continue;  // another type: never sent
            const std::string_view head = line.substr(0, sz + 6);
            const std::string_view value = trim(line.substr(sz + 6));
            // A value too short for mask_api_key becomes the redaction mark instead of appearing
            // whole.
            text += std::string(head) + "    " + mask_api_key(value).value_or(REDACTED) + "\n";
            continue;
        }
        text += std::string(line) + "\n";
    }
    return text;
}

std::string config_txt(const platform::Host& host) {
    auto run = host.runner.run("reg", {"query", POLICY_KEY});
    if (!run) return "(reg query failed)\n";
    // The exit code is not looked at: if reg ran but found no key, the entry holds whatever is in
    // run->out.
    return mask_policy_dump(decode_utf8_lossy(run->out));
}

std::vector<std::pair<std::string, std::string>> log_entries(const platform::Host& host) {
    std::vector<std::pair<std::string, std::string>> entries;
    auto dir = state::data_dir(host);
    if (!dir) return entries;
    std::error_code ec;
    fs::directory_iterator it(*dir / "logs", ec);
    if (ec) return entries;
    // The error_code overload keeps a failing folder walk from throwing; entries gathered before
    // the failure are still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".log") continue;
        // A code of its own, so a file whose type cannot be read is skipped without touching the
        // walk's ec.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const auto file_name = platform::path_text_strict(path.filename());
        auto content = read_log_tail(path);
        if (!content) continue;
        // A file whose name has no strict text form is still sent, as unknown.log.
        entries.emplace_back("logs/" + file_name.value_or("unknown.log"), std::move(*content));
    }
    return entries;
}

Result<std::string> build_diag_zip(const platform::Host& host, SystemTime mtime) {
    ZipWriter zip(mtime);
    zip.add("system.txt", system_txt(host));
    zip.add("config.txt", config_txt(host));
    for (const auto& [name, content] : log_entries(host)) zip.add(name, content);
    // add returns nothing, so a setup error from the constructor first shows here.
    return zip.finish();
}

Result<std::string> upload_feedback(const platform::Host& host, const Settings& settings,
                                    const std::string& description, std::optional<std::int64_t> user_id) {
    const auto stored_id = state::read_install_id(host);
    // Done before the archive is built, so that system_txt, which only reads the id, can find one
    // created here.
    const std::string install_id = stored_id ? *stored_id : state::get_or_create_install_id(host);
    const auto key = account::read_policy_api_key(host);
    // Carries the whole masked form, head and tail. A missing key and one too short to mask both
    // give an empty field, and the upload goes on.
    const std::string api_key_tail = key ? mask_api_key(*key).value_or("") : "";

    auto zip = build_diag_zip(host, std::chrono::system_clock::now());
    if (!zip) return err("zip finish: " + zip.error());

    const std::string os_version = state::run_powershell(host, OS_CAPTION_SCRIPT).value_or("Windows");

    http::Request request("POST", settings.api_base + "/desktop/feedback");
    request.text_part("install_id", install_id)
        .text_part("description", description)
        .text_part("api_key_tail", api_key_tail)
        .text_part("os_version", os_version)
        .text_part("tray_version", VERSION)
        .file_part("file", std::move(*zip), "diag.zip", "application/zip");
    // Without a user id the part is left out of the form rather than sent empty.
    if (user_id) request.text_part("user_id", std::to_string(*user_id));

    http::ClientOptions options;
    options.timeout = std::chrono::seconds(60);
    options.proxy = http::Proxy::None;
    auto client = http::Client::build(options);
    if (!client) return err(client.error());
    auto response = client->send(request);
    if (!response) return err("network: " + response.error());
    // When body_error is set, whatever arrived is dropped, so a partial body is neither parsed nor
    // quoted in the HTTP error text.
    const std::string body = response->body_error ? std::string() : response->body;
    if (response->status < 200 || response->status > 299)
        return err("HTTP " + std::to_string(response->status) + ": " + body);
    auto parsed = json::parse_bounded(body);
    if (!parsed) return err("parse json: " + parsed.error());
    if (parsed->is_object()) {
        // The id must be a JSON string: {"ticket_id": 7} ends in the error below, as does an
        // answer that is an array.
        auto ticket = parsed->find("ticket_id");
        if (ticket != parsed->end() && ticket->is_string()) return ticket->get<std::string>();
    }
    return err("no ticket_id in response");
}

Result<Json> submit_feedback(commands::Context& ctx, const commands::Args& args) {
    auto ticket = upload_feedback(ctx.host, ctx.settings, args.text("description"), args.opt_i64("userId"));
    if (!ticket) return err(ticket.error());
    return Json(*ticket);
}

}  // namespace velmora::feedback
