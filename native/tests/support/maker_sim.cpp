/*
 * Runs an HTTP server inside the test process that plays the service: accounts, telemetry,
 * feedback, the release manifest with its installer, and the plugin catalogue. Each request passes
 * through one dispatcher, which logs it, lets a test hold it back, tries scripted answers and then
 * looks for a route. Tests steer and inspect the simulation through the methods of MakerSim, or
 * from another process through the /__sim/ routes. State that changes while the server runs is
 * guarded by mu_, and changed_ wakes whoever waits for a log entry, a released hold or the stop.
 * The constructor fills the route tables before start() lets requests in, and stop() first frees
 * the waiting requests, then joins the server thread.
 */
#include "support/maker_sim.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace velmora::sim {

namespace {

// The form parts of the feedback request being answered on this thread.
thread_local const std::vector<SimFormPart>* current_form_parts = nullptr;

// Compares header names, which HTTP treats without regard to case: "Authorization" equals
// "authorization". Texts of different length are unequal. The casts keep std::tolower away from
// negative values, for which it is undefined.
bool iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// dump() throws on text that is not valid UTF-8, so the routes that list recorded requests and
// uploads do their own dump with a replacement rule instead.
void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void detail(httplib::Response& res, int status, const std::string& text) {
    send_json(res, status, Json{{"detail", text}});
}

// The request body as a JSON object, or a 422 answer.
std::optional<Json> object_body(const httplib::Request& req, httplib::Response& res) {
    // Broken JSON and valid JSON of another kind, such as an array, both end in the same 422. The
    // answer is already written when nullopt comes back, so the caller just returns.
    try {
        Json body = Json::parse(req.body);
        if (body.is_object()) return body;
    } catch (const Json::exception&) {
    }
    detail(res, 422, "request body must be a JSON object");
    return std::nullopt;
}

// A missing key and a value that is not a string both give "", so callers cannot tell them from an
// empty text.
std::string text_of(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The e-mail address doubles as the user name. The password and the API key are left out; the key
// has a route of its own.
Json user_json(const SimUser& u) {
    Json j = Json::object();
    j["id"] = u.id;
    j["username"] = u.email;
    j["email"] = u.email;
    j["activation_status"] = u.activation_status;
    j["balance_usd"] = u.balance_usd;
    j["total_spent"] = u.total_spent;
    return j;
}

}  // namespace

// Returns the first match in logged order when a header was sent more than once.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return std::nullopt;
}

// Gives JSON null for a body that does not parse, so a test can compare the result without
// catching anything.
Json LoggedRequest::json_body() const {
    try {
        return Json::parse(body);
    } catch (const Json::exception&) {
        return nullptr;
    }
}

// A shell script in place of a real installer. With VELMORA_WINHOST_HOME set it appends one line
// with the version and the elevated flag (0 when unset) to installer-runs.log, which shows whether
// and how it was run; otherwise it does nothing. The padding brings it to at least 4000 bytes.
std::string sim_installer_script(const std::string& version) {
    std::string script =
        "#!/bin/sh\n"
        "# Velmora setup " + version + " (simulated installer)\n"
        "if [ -n \"$VELMORA_WINHOST_HOME\" ]; then\n"
        "  echo \"installed " + version + " elevated=${VELMORA_WINHOST_ELEVATED:-0}\" >> \"$VELMORA_WINHOST_HOME/installer-runs.log\"\n"
        "fi\n";
    // Padding, so that a download has some progress to report.
    while (script.size() < 4000) script += "# ............................................................\n";
    return script;
}

// Lowercase hex, two digits a byte with the high half first: 0xa7 becomes "a7". An MD5 digest
// gives 32 characters.
std::string sim_md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

// Replaces the current release. An empty installer is filled in with the script for that version,
// so a caller may set just the version.
void MakerSim::set_release(SimRelease release) {
    if (release.installer.empty()) release.installer = sim_installer_script(release.version);
    // The bytes are kept once and shared with the answers being sent, their
    // digest worked out once: a benchmark's installer may be hundreds of MiB.
    auto bytes = std::make_shared<const std::string>(std::move(release.installer));
    // Hashed before the lock is taken, so that requests are not held up while a large installer is
    // worked through.
    std::string md5 = sim_md5(*bytes);
    // The bytes were moved out above; clearing makes the field definitely empty, as a moved-from
    // string may hold anything.
    release.installer.clear();
    // Release, bytes and digest change under one lock, so a manifest cannot pair the new version
    // with the old digest. Downloads under way keep the old bytes alive through their own
    // shared_ptr.
    std::lock_guard lock(mu_);
    release_ = std::move(release);
    installer_bytes_ = std::move(bytes);
    installer_md5_ = std::move(md5);
}

// Puts the installer back into the copy, so each call copies all its bytes. manifest() and the
// installer route read release_ directly to avoid that.
SimRelease MakerSim::release() const {
    std::lock_guard lock(mu_);
    SimRelease r = release_;
    r.installer = *installer_bytes_;
    return r;
}

std::string MakerSim::installer_path() const { return "/tray/velmora-setup-" + release().version + ".exe"; }

// While held, installer requests wait in their route before a byte is sent. Releasing must notify,
// or they would sleep on.
void MakerSim::hold_installer(bool held) {
    {
        std::lock_guard lock(mu_);
        installer_held_ = held;
    }
    changed_.notify_all();
}

// Built anew for each request from the current release. The address in it comes from base_url(),
// so it is usable only once start() has set the port.
Json MakerSim::manifest() const {
    SimRelease r;
    std::string md5;
    {
        std::lock_guard lock(mu_);
        r = release_;  // without the installer's bytes
        md5 = installer_md5_;
    }
    Json m = Json::object();
    m["version"] = r.version;
    if (r.with_setup_url) m["setup_url"] = base_url() + "/tray/velmora-setup-" + r.version + ".exe";
    // The digest can be made to test the client's check: correct, correct in capitals, well formed
    // but wrong, or left out.
    switch (r.digest) {
        case SimRelease::Digest::Correct: m["setup_md5"] = md5; break;
        case SimRelease::Digest::UpperCase:
            // Digits stay as they are and only a to f change, so "a7" becomes "A7"; a client that
            // compares by exact text would refuse it.
            std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return std::toupper(c); });
            m["setup_md5"] = md5;
            break;
        // The MD5 of another text, so it has the right length and alphabet and fails only in the
        // comparison with the file.
        case SimRelease::Digest::Wrong: m["setup_md5"] = sim_md5(md5 + "tampered"); break;
        case SimRelease::Digest::Missing: break;
    }
    m["changelog"] = "- 修复若干问题";
    return m;
}

std::string_view sim_sidecar_index_js();
std::string_view sim_sidecar_package_json();

std::string MakerSim::default_sidecar_archive() {
    return make_zip({{"src/index.js", std::string(sim_sidecar_index_js())},
                     {"package.json", std::string(sim_sidecar_package_json())}});
}

// Takes effect with the next sidecar request; an answer already being sent has its own copy.
void MakerSim::set_sidecar_archive(std::string bytes) {
    std::lock_guard lock(mu_);
    sidecar_archive_ = std::move(bytes);
}

std::string MakerSim::sidecar_archive() const {
    std::lock_guard lock(mu_);
    return sidecar_archive_;
}

MakerSim::MakerSim() : server_(std::make_unique<httplib::Server>()) {
    // Comes first because it sets installer_bytes_, which release() and the installer route
    // dereference without a check.
    set_release(SimRelease{});
    sidecar_archive_ = default_sidecar_archive();
    SimUser first{DEFAULT_USER_ID, DEFAULT_EMAIL, DEFAULT_PASSWORD};
    // Sets the key together with its displayed prefix; assigning api_key alone would leave the two
    // out of step.
    set_key(first, DEFAULT_API_KEY);
    users_.push_back(first);
    // A held or delayed request keeps its worker thread busy the whole time. With 32 workers there
    // is room left for the /__sim/ request that releases it.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection, as the program's clients make them; an idle
    // kept-alive connection would also hold up stop().
    server_->set_keep_alive_max_count(1);
    routes();
    SimPlugin writer{"doc-writer", "1.2.0", std::string("文档助手")};
    writer.description = "Drafts, edits and formats documents in your team's style.";
    // Only this one of the three starting plugins is marked for automatic installation.
    writer.auto_install = true;
    add_plugin(writer);
    SimPlugin sheets{"sheet-analyst", "0.9.1", std::string("表格分析")};
    sheets.description = "Reads spreadsheets and answers questions about them.";
    add_plugin(sheets);
    // Has no display name, so the catalogue shows null for it.
    SimPlugin notes{"meeting-notes", "2.0.0"};
    notes.description = "Turns meeting transcripts into notes and action items.";
    add_plugin(notes);
}

// Builds a zip archive in memory: libarchive hands its output to the callback, which appends it to
// out. The entries keep the order of the list.
std::string MakerSim::make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
    archive_write_set_bytes_in_last_block(a, 1);  // no padding after the archive
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            // Returning n tells libarchive that the whole block was taken; a smaller number would
            // mean a partial write.
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& [path, content] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the header and limits what archive_write_data accepts, so it must be
        // set before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        // A fixed time instead of the clock, so that the same files give the same bytes and thus
        // the same digest.
        archive_entry_set_mtime(e, 1700000000, 0);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory through the callback. Returning out before this
    // would give an archive that cannot be opened normally.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Lowercase hex, 64 characters for a SHA-256 digest.
std::string MakerSim::sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) text += {hex[md[i] >> 4], hex[md[i] & 15]};
    return text;
}

// Used both for the address in the catalogue and for matching the request, so the two cannot drift
// apart. doc-writer 1.2.0 gives /desktop/plugins/archives/doc-writer-1.2.0.zip.
std::string MakerSim::archive_path(const SimPlugin& plugin) {
    return "/desktop/plugins/archives/" + plugin.name + "-" + plugin.version + ".zip";
}

// Adds without looking for an entry of the same name, so adding a plugin twice lists it twice. To
// replace one, call clear_plugins() first.
void MakerSim::add_plugin(SimPlugin plugin) {
    // A plugin without files gets a version.json that matches its version and a README.md, both in
    // a folder named after the plugin.
    if (plugin.files.empty()) {
        plugin.files = {{plugin.name + "/version.json", Json{{"version", plugin.version}}.dump(2)},
                        {plugin.name + "/README.md", "# " + plugin.name + "\n\n" + plugin.description + "\n"}};
    }
    // Packed and hashed before the lock and before plugin is moved away, as both steps need its
    // files.
    std::string zip = make_zip(plugin.files);
    std::string digest = sha256_hex(zip);
    std::lock_guard lock(mu_);
    plugins_.push_back({std::move(plugin), std::move(zip), std::move(digest)});
}

void MakerSim::clear_plugins() {
    std::lock_guard lock(mu_);
    plugins_.clear();
}

// Lists the plugins in the order they were added, with addresses on this server. As for the
// manifest, start() must have run for the addresses to work.
Json MakerSim::catalogue() const {
    Json list = Json::array();
    std::lock_guard lock(mu_);
    for (const auto& [p, zip, digest] : plugins_) {
        Json e = Json::object();
        e["name"] = p.name;
        e["display_name"] = p.display_name ? Json(*p.display_name) : Json(nullptr);
        e["version"] = p.version;
        e["description"] = p.description;
        e["author"] = p.author;
        e["auto_install"] = p.auto_install;
        e["url"] = base_url() + archive_path(p);
        // A digest given by the test wins over the real one, so a mismatch with the archive can be
        // simulated; the size on the next line works the same way.
        e["sha256"] = p.sha256.empty() ? digest : p.sha256;
        e["size"] = p.size ? *p.size : static_cast<std::uint64_t>(zip.size());
        list.push_back(std::move(e));
    }
    Json doc = Json::object();
    doc["manifest_version"] = 1;
    doc["updated_at"] = "2026-01-15T08:00:00Z";
    doc["plugins"] = std::move(list);
    return doc;
}

// Destroying a std::thread that is still joinable ends the program, so stop() has to join it
// first.
MakerSim::~MakerSim() { stop(); }

// Port 0 lets the system pick a free port, which base_url() then reports; any other port is used
// as given. False means that the port could not be bound, and no thread is started.
bool MakerSim::start(int port, const std::string& host) {
    // host_ and port_ are set before the server thread exists, which is why the handlers can read
    // them without the lock.
    host_ = host;
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ <= 0) return false;
    } else {
        if (!server_->bind_to_port(host.c_str(), port)) return false;
        port_ = port;
    }
    // The socket listens from here on; requests wait until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// May be called more than once, or without a successful start(): the thread is joined only if
// there is one.
void MakerSim::stop() {
    {
        std::lock_guard lock(mu_);
        // Set before the server is stopped. Requests waiting on changed_ test this flag; without
        // it a held request would keep its worker, and so the join below, waiting for good.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string MakerSim::base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }
std::string MakerSim::api_base() const { return base_url() + "/api/v1"; }

// Sets the answer for an exact method and path. times counts the requests it serves; a negative
// number means no limit.
void MakerSim::script(std::string method, std::string path, Reply reply, int times) {
    std::lock_guard lock(mu_);
    scripts_.push_back({std::move(method), std::move(path), std::move(reply), times});
}

void MakerSim::clear_scripts() {
    std::lock_guard lock(mu_);
    scripts_.clear();
}

// Requests to this method and path are logged and then wait until held is false again. Holding the
// same pair twice needs only one release, as held_ is a set.
void MakerSim::hold(std::string method, std::string path, bool held) {
    {
        std::lock_guard lock(mu_);
        if (held) held_.insert({std::move(method), std::move(path)});
        else held_.erase({method, path});
    }
    changed_.notify_all();
}

// Finds the newest script that fits and has uses left. With an unlimited 500 set first and a
// single 503 after it, the first request gets 503 and the later ones fall back to 500.
std::optional<Reply> MakerSim::take_script(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu_);
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
        // A script with 0 uses left stays in the list and is passed over, which uncovers older
        // ones for the same path.
        if (it->method != method || it->path != path || it->times == 0) continue;
        // Negative counts are left alone and so do not run out.
        if (it->times > 0) --it->times;
        return it->reply;
    }
    return std::nullopt;
}

// A sleep that stop() can cut short. The caller must not hold mu_, since it is taken here.
void MakerSim::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, delay, [this] { return stopping_; });
}

std::vector<LoggedRequest> MakerSim::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<LoggedRequest> MakerSim::requests_to(std::string_view path) const {
    std::lock_guard lock(mu_);
    std::vector<LoggedRequest> out;
    for (const auto& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}

// Also counts a request logged before the call, because the condition is tested before sleeping.
// It returns the oldest match, so use clear_log() first to wait for a new one. After the limit the
// result is nullopt.
std::optional<LoggedRequest> MakerSim::wait_for_request(std::string_view path, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    std::optional<LoggedRequest> found;
    changed_.wait_for(lock, limit, [&] {
        for (const auto& r : log_)
            if (r.path == path) {
                found = r;
                return true;
            }
        return false;
    });
    return found;
}

// Drops the telemetry events as well, so read telemetry_events() before calling this.
void MakerSim::clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
    events_.clear();
}

// Takes no lock: the user must be the caller's own copy, or mu_ must be held. A 14-character key
// is shown as its first 11 and "..."; one of 11 characters or fewer is shown whole; no key clears
// the prefix too.
void MakerSim::set_key(SimUser& user, std::optional<std::string> key) {
    user.api_key = key;
    // Shown as its first 11 characters and "..." (the account tab compares
    // those 11 with the key Claude Desktop holds).
    if (!key) user.key_prefix = std::nullopt;
    else user.key_prefix = key->size() > 11 ? key->substr(0, 11) + "..." : *key;
}

// Changes what the next request for the active key returns, without a new login. An unknown user
// id is ignored.
void MakerSim::set_active_key(const std::string& user_id, std::optional<std::string> key) {
    std::lock_guard lock(mu_);
    for (auto& u : users_)
        if (u.id == user_id) set_key(u, key);
}

void MakerSim::add_user(SimUser user) {
    std::lock_guard lock(mu_);
    users_.push_back(std::move(user));
}

// The counter makes each token different, so a user can have several and a new one does not end
// the others. Registration draws its user ids from the same counter, so neither series is without
// gaps.
std::string MakerSim::issue_token(const std::string& user_id) {
    std::lock_guard lock(mu_);
    std::string token = "sim-token-" + std::to_string(++next_id_) + "-" + user_id;
    tokens_[token] = user_id;
    return token;
}

std::vector<Json> MakerSim::telemetry_events() const {
    std::lock_guard lock(mu_);
    return events_;
}

// Finds the user behind an Authorization header. Another scheme, an unknown token or a user that
// is gone all give nullopt, which the routes answer with 401. The result is a copy, so it can be
// used after the lock is released.
std::optional<SimUser> MakerSim::user_of(const std::string& authorization) {
    const std::string prefix = "Bearer ";
    // rfind with position 0 tests only the start of the text, so this means "does not begin with
    // the prefix".
    if (authorization.rfind(prefix, 0) != 0) return std::nullopt;
    std::lock_guard lock(mu_);
    auto t = tokens_.find(authorization.substr(prefix.size()));
    if (t == tokens_.end()) return std::nullopt;
    for (const auto& u : users_)
        if (u.id == t->second) return u;
    return std::nullopt;
}

std::vector<SimFeedback> MakerSim::feedback_uploads() const {
    std::lock_guard lock(mu_);
    return feedback_;
}

std::vector<SimMail> MakerSim::mails() const {
    std::lock_guard lock(mu_);
    return mails_;
}

// The reverse of make_zip. Bytes that are not a zip give an empty list, and reading stops at the
// first bad header with the entries found so far.
std::vector<std::pair<std::string, std::string>> MakerSim::read_zip(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            std::string content;
            char buf[65536];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
            out.emplace_back(archive_entry_pathname(e), std::move(content));
        }
    }
    archive_read_free(a);
    return out;
}

// Sets up the request path and fills routes_. The worker threads read that table without a lock,
// so it must be complete before start().
void MakerSim::routes() {
    auto& s = *server_;
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Every request is logged first; a scripted answer takes precedence
    // over the simulation's own routes. Catch-all patterns let a proxied
    // request (absolute address on the request line) reach the log too.
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        // path is without the query, while target is the request line's address as sent.
        LoggedRequest entry{req.method, req.path, req.target, {}, req.body};
        for (const auto& [k, v] : req.headers) {
            // httplib adds these four itself to describe the connection; the client did not send
            // them.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            entry.headers.emplace_back(k, v);
        }
        // The simulation's own control requests are neither logged nor held, so they do not show
        // up in a test's counts and can still release a hold.
        const bool control = req.path.rfind("/__sim/", 0) == 0;
        if (!control) {
            std::lock_guard lock(mu_);
            log_.push_back(std::move(entry));
        }
        changed_.notify_all();
        if (!control) {
            std::unique_lock lock(mu_);
            // Comes after the logging, so a test can see through wait_for_request() that a request
            // has arrived and is being held. The wait lets go of mu_ meanwhile.
            changed_.wait(lock, [&] { return stopping_ || !held_.contains({req.method, req.path}); });
        }
        // Looked up only after the hold ends, so a script set during the hold still applies to the
        // waiting request.
        if (auto reply = take_script(req.method, req.path)) {
            if (reply->delay.count() > 0) wait(reply->delay);
            res.status = reply->status;
            if (!reply->body.empty()) res.set_content(reply->body, reply->content_type.c_str());
            return;
        }
        // Matched against the current plugins rather than through routes_, since these paths
        // change as plugins come and go.
        if (req.method == "GET" && req.path.rfind("/desktop/plugins/archives/", 0) == 0) {
            std::lock_guard lock(mu_);
            for (const auto& [p, zip, digest] : plugins_)
                if (archive_path(p) == req.path) return res.set_content(zip, "application/zip");
        }
        auto route = routes_.find({req.method, req.path});
        // With no exact match the prefixes are tried in the order they were added, and the first
        // that fits answers.
        if (route == routes_.end()) {
            for (const auto& [method, prefix, handler] : prefix_routes_)
                if (method == req.method && req.path.rfind(prefix, 0) == 0) return handler(req, res);
            const std::string& p = req.path;
            // Any name between "/tray/sidecar-" and ".zip" gets the same archive, whatever version
            // it mentions.
            if (req.method == "GET" && p.rfind("/tray/sidecar-", 0) == 0 && p.size() > 4 &&
                p.compare(p.size() - 4, 4, ".zip") == 0)
                return res.set_content(sidecar_archive(), "application/zip");
            const std::string prefix = "/tray/velmora-setup-", suffix = ".exe";
            // The part between prefix and suffix must be at least one character and hold no slash:
            // /tray/velmora-setup-1.4.0.exe fits, while /tray/velmora-setup-.exe (24 characters,
            // not more than 20 + 4) ends in the 404 below.
            if (req.method == "GET" && p.size() > prefix.size() + suffix.size() && p.rfind(prefix, 0) == 0 &&
                p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                p.find('/', prefix.size()) == std::string::npos)
                return installer_route_(req, res);
            return detail(res, 404, "Not Found");
        }
        // Handlers run without mu_ and take it themselves where they need it.
        route->second(req, res);
    };
    // The feedback form is read part by part so that the parts' order is
    // kept; the request then takes the ordinary road (log, scripts, route).
    s.Post("/api/v1/desktop/feedback",
           [this, dispatch](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
               std::vector<SimFormPart> parts;
               // The incoming request is const and its body has not been read yet, so the content
               // goes into a copy that dispatch() can treat like any other request.
               httplib::Request copy = req;
               if (req.is_multipart_form_data()) {
                   // The first callback opens a part, the second adds to the latest one; a large
                   // file arrives in several pieces, hence the append.
                   read(
                       [&](const httplib::MultipartFormData& f) {
                           parts.push_back({f.name, "", f.filename, f.content_type});
                           return true;
                       },
                       [&](const char* data, size_t n) {
                           if (!parts.empty()) parts.back().content.append(data, n);
                           return true;
                       });
                   // files is ordered by field name, so it serves lookups such as has_file(),
                   // while parts keeps the order in which the fields were sent.
                   for (const auto& p : parts)
                       copy.files.emplace(p.name, httplib::MultipartFormData{p.name, p.content, p.filename,
                                                                             p.content_type});
               } else {
                   // A body that is not a form is still read, so that it is logged and the route
                   // can refuse it with 422.
                   read([&](const char* data, size_t n) {
                       copy.body.append(data, n);
                       return true;
                   });
               }
               // The handler runs on this same thread inside dispatch(), so it finds the pointer
               // there. It refers to a local vector and must be reset once dispatch() returns.
               current_form_parts = &parts;
               dispatch(copy, res);
               current_form_parts = nullptr;
           });
    // These patterns send every path to the dispatcher; the choice of route is made there and not
    // by httplib.
    s.Get(".*", dispatch);
    s.Post(".*", dispatch);
    s.Put(".*", dispatch);
    s.Patch(".*", dispatch);
    s.Delete(".*", dispatch);
    // Assigning through the key means that a path registered twice keeps the later handler.
    auto Get = [this](std::string path, Handler h) { routes_[{"GET", std::move(path)}] = std::move(h); };
    auto Post = [this](std::string path, Handler h) { routes_[{"POST", std::move(path)}] = std::move(h); };

    // Answers a login or a registration with a new token and the user's data. The id must belong
    // to an existing user, as the result of the search is dereferenced without a test.
    auto token_answer = [this](httplib::Response& res, const std::string& user_id) {
        std::optional<SimUser> user;
        {
            std::lock_guard lock(mu_);
            for (const auto& u : users_)
                if (u.id == user_id) user = u;
        }
        // Called after the block above has released mu_, because issue_token() takes it as well.
        const std::string token = issue_token(user_id);
        Json body = Json::object();
        body["access_token"] = token;
        body["token_type"] = "bearer";
        body["user"] = user_json(*user);
        send_json(res, 200, body);
    };

    Post("/api/v1/auth/login", [this, token_answer](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        const std::string email = text_of(*body, "username"), password = text_of(*body, "password");
        std::optional<std::string> id;
        {
            std::lock_guard lock(mu_);
            for (const auto& u : users_)
                if (u.email == email && u.password == password) id = u.id;
        }
        // An unknown address and a wrong password get the same answer.
        if (!id) return detail(res, 401, "Incorrect email or password");
        token_answer(res, *id);
    });

    Post("/api/v1/auth/register", [this, token_answer](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        const std::string email = text_of(*body, "email");
        // Checked before the address, so a wrong code on a registered address reports the code.
        if (text_of(*body, "email_code") != EMAIL_CODE) return detail(res, 400, "Invalid verification code");
        std::string id;
        {
            std::lock_guard lock(mu_);
            for (const auto& u : users_)
                if (u.email == email) id = u.id;
            // id shows the outcome after the lock is gone: a free address leaves it holding the
            // new id, a taken one leaves it empty and leads to the 400 below.
            if (id.empty()) {
                id = "u-" + std::to_string(++next_id_);
                // A new account starts as "pending" with zero balances and without an API key,
                // unlike the default user, who has one.
                users_.push_back(SimUser{id, email, text_of(*body, "password"), "pending", "0.00", "0.00"});
                id = users_.back().id;
            } else {
                id.clear();
            }
        }
        if (id.empty()) return detail(res, 400, "Email already registered");
        token_answer(res, id);
    });

    for (const auto& [path, kind] : {std::pair{"/api/v1/auth/send-register-code", "register"},
                                     std::pair{"/api/v1/auth/request-password-reset", "password_reset"}}) {
        // One handler for both paths; kind is copied into a std::string that the handler owns. The
        // mail is recorded whether or not the address has an account, always with the same code.
        Post(path, [this, kind = std::string(kind)](const httplib::Request& req, httplib::Response& res) {
            auto body = object_body(req, res);
            if (!body) return;
            {
                std::lock_guard lock(mu_);
                mails_.push_back(SimMail{kind, text_of(*body, "email"), EMAIL_CODE});
            }
            send_json(res, 200, Json{{"message", "sent"}});
        });
    }

    Post("/api/v1/auth/reset-password", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        if (text_of(*body, "verification_code") != EMAIL_CODE) return detail(res, 400, "Invalid verification code");
        // Held to the end of the handler, so the search and the change are one step. Tokens issued
        // earlier stay valid after the new password is set.
        std::lock_guard lock(mu_);
        for (auto& u : users_)
            if (u.email == text_of(*body, "email")) {
                u.password = text_of(*body, "new_password");
                return send_json(res, 200, Json{{"message", "ok"}});
            }
        detail(res, 404, "User not found");
    });

    Get("/api/v1/users/me", [this](const httplib::Request& req, httplib::Response& res) {
        auto user = user_of(req.get_header_value("Authorization"));
        if (!user) return detail(res, 401, "Could not validate credentials");
        send_json(res, 200, user_json(*user));
    });

    Get("/api/v1/apikeys/desktop/active", [this](const httplib::Request& req, httplib::Response& res) {
        auto user = user_of(req.get_header_value("Authorization"));
        if (!user) return detail(res, 401, "Could not validate credentials");
        Json body = Json::object();
        // Without a key both fields are present and null, so a client has to handle null rather
        // than a missing field.
        body["api_key"] = user->api_key ? Json(*user->api_key) : Json(nullptr);
        body["key_prefix"] = user->key_prefix ? Json(*user->key_prefix) : Json(nullptr);
        send_json(res, 200, body);
    });

    Post("/api/v1/desktop/events", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        auto events = body->find("events");
        // Only the array itself is checked; its entries are stored as they come.
        if (events == body->end() || !events->is_array()) return detail(res, 422, "events must be an array");
        {
            std::lock_guard lock(mu_);
            for (const auto& e : *events) events_.push_back(e);
        }
        send_json(res, 200, Json{{"accepted", events->size()}});
    });

    Post("/api/v1/desktop/feedback", [this](const httplib::Request& req, httplib::Response& res) {
        // current_form_parts is null unless the request came through the form reader above.
        if (!req.is_multipart_form_data() || !current_form_parts)
            return detail(res, 422, "expected a multipart form");
        // The first missing field is named in the answer, and nothing is stored.
        for (const char* required : {"install_id", "description", "tray_version", "file"})
            if (!req.has_file(required)) return detail(res, 422, std::string("missing form field ") + required);
        SimFeedback upload;
        // Copied, since the parts belong to the request and are gone once it has been answered.
        upload.parts = *current_form_parts;
        {
            std::lock_guard lock(mu_);
            // Number and upload are taken under one lock, so ticket ids are unique and follow the
            // order of the stored uploads.
            upload.ticket_id = "FB-" + std::to_string(next_ticket_++);
            feedback_.push_back(upload);
        }
        send_json(res, 200, Json{{"ticket_id", upload.ticket_id}});
    });

    account_routes();
    Get("/tray/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, manifest());
    });

    // The installer: any /tray/velmora-setup-*.exe is the current release's.
    auto installer = [this](const httplib::Request&, httplib::Response& res) {
        SimRelease r;
        std::shared_ptr<const std::string> bytes;
        {
            std::unique_lock lock(mu_);
            // A held download waits here before any status or header is set; stop() ends the wait
            // as well.
            changed_.wait(lock, [this] { return !installer_held_ || stopping_; });
            r = release_;  // without the installer's bytes
            bytes = installer_bytes_;
        }
        if (r.installer_status < 200 || r.installer_status > 299) return detail(res, r.installer_status, "Not Found");
        // A chunk of 0 means the whole installer in one piece. The maximum with 1 keeps the piece
        // above zero even for an empty file.
        const std::size_t piece = r.chunk == 0 ? std::max<std::size_t>(bytes->size(), 1) : r.chunk;
        const auto pause = r.chunk_delay;
        res.status = 200;
        if (r.content_length) {
            // Announces the total size, so the client can show progress as a share. The provider
            // runs after this handler has returned, which is why it captures bytes by value: the
            // shared_ptr keeps them alive even if set_release() replaces the installer meanwhile.
            res.set_content_provider(bytes->size(), "application/octet-stream",
                                     [this, bytes, piece, pause](std::size_t offset, std::size_t length,
                                                                 httplib::DataSink& sink) {
                                         // The pause comes before each piece, the first included:
                                         // 4000 bytes in pieces of 1000 with 50 ms take four
                                         // rounds, about 200 ms.
                                         if (pause.count() > 0) wait(pause);
                                         // length is what remains from offset on, so the last
                                         // piece may be shorter.
                                         const std::size_t n = std::min(piece, length);
                                         return sink.write(bytes->data() + offset, n);
                                     });
        } else {
            // Sends without a total size, so the client learns the end only from the closing chunk
            // that sink.done() writes.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, bytes, piece, pause](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= bytes->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 if (pause.count() > 0) wait(pause);
                                                 const std::size_t n = std::min(piece, bytes->size() - offset);
                                                 return sink.write(bytes->data() + offset, n);
                                             });
        }
    };
    // dispatch() reads this member when a request comes in, so setting it after the lambda was
    // made is in time.
    installer_route_ = installer;

    Post("/__sim/release", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        SimRelease r;
        r.version = body->value("version", r.version);
        // Without an installer in the body this stays empty, and set_release() fills in the script
        // for the version.
        r.installer = body->value("installer", std::string());
        // A word other than the three below leaves the digest correct.
        const std::string digest = body->value("digest", std::string("correct"));
        if (digest == "upper") r.digest = SimRelease::Digest::UpperCase;
        else if (digest == "wrong") r.digest = SimRelease::Digest::Wrong;
        else if (digest == "missing") r.digest = SimRelease::Digest::Missing;
        r.with_setup_url = body->value("with_setup_url", true);
        r.installer_status = body->value("installer_status", 200);
        r.chunk = body->value("chunk", std::size_t{0});
        r.content_length = body->value("content_length", true);
        r.chunk_delay = std::chrono::milliseconds(body->value("chunk_delay_ms", 0));
        set_release(r);
        send_json(res, 200, manifest());
    });

    Get("/desktop/plugins/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, catalogue());
    });

    Post("/__sim/plugins", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        SimPlugin p;
        p.name = text_of(*body, "name");
        if (p.name.empty()) return detail(res, 422, "name is required");
        // Tested with contains() so that a field left out keeps the default of SimPlugin instead
        // of becoming empty.
        if (body->contains("version")) p.version = text_of(*body, "version");
        if (body->contains("display_name") && (*body)["display_name"].is_string())
            p.display_name = text_of(*body, "display_name");
        if (body->contains("description")) p.description = text_of(*body, "description");
        p.auto_install = body->value("auto_install", false);
        // Empty when left out, in which case the catalogue shows the archive's real digest.
        p.sha256 = text_of(*body, "sha256");
        // Maps path to content. Content that is not a string is written as JSON text, so a
        // version.json can be given as a plain object.
        if (auto files = body->find("files"); files != body->end() && files->is_object())
            for (const auto& [path, content] : files->items())
                p.files.emplace_back(path, content.is_string() ? content.get<std::string>() : content.dump());
        add_plugin(std::move(p));
        send_json(res, 200, Json{{"ok", true}});
    });

    Post("/__sim/plugins/clear", [this](const httplib::Request&, httplib::Response& res) {
        clear_plugins();
        send_json(res, 200, Json{{"ok", true}});
    });

    Get("/__sim/requests", [this](const httplib::Request&, httplib::Response& res) {
        Json out = Json::array();
        for (const auto& r : requests()) {
            Json headers = Json::array();
            // Pairs in an array rather than an object, so repeated headers and their order
            // survive.
            for (const auto& [k, v] : r.headers) headers.push_back(Json::array({k, v}));
            out.push_back(Json{{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", headers},
                               {"body", r.body}});
        }
        // Recorded bodies may hold any bytes; replace puts a substitute character where they are
        // not UTF-8, while the default would throw.
        res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    // The telemetry events received, one "<event_type> <event_status>" a
    // line, in the order they arrived: cheap to poll from a shell script.
    Get("/__sim/events", [this](const httplib::Request&, httplib::Response& res) {
        std::string out;
        for (const auto& e : telemetry_events()) {
            // "?" stands in for a missing or non-string field, so a line still has both columns.
            const auto text = [&e](const char* key) {
                auto v = e.find(key);
                return v != e.end() && v->is_string() ? v->get<std::string>() : std::string("?");
            };
            out += text("event_type") + " " + text("event_status") + "\n";
        }
        res.set_content(out, "text/plain; charset=utf-8");
    });

    // The feedback uploads: each part's text, or for a file its bytes in
    // Base64 and, for a zip archive, its entries by name.
    Get("/__sim/feedback", [this](const httplib::Request&, httplib::Response& res) {
        Json out = Json::array();
        for (const auto& upload : feedback_uploads()) {
            Json parts = Json::array();
            for (const auto& p : upload.parts) {
                Json part{{"name", p.name}, {"filename", p.filename}, {"content_type", p.content_type}};
                // A part without a file name is an ordinary form field and is shown as text.
                if (p.filename.empty()) {
                    part["content"] = p.content;
                } else {
                    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a
                    // NUL. For 5 bytes that is 4 * 2 + 1 = 9; it returns 8, and the resize cuts
                    // off the NUL.
                    std::string b64(4 * ((p.content.size() + 2) / 3) + 1, '\0');
                    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                  reinterpret_cast<const unsigned char*>(p.content.data()),
                                                  static_cast<int>(p.content.size()));
                    b64.resize(static_cast<std::size_t>(n));
                    part["content_base64"] = b64;
                    if (p.content_type == "application/zip") {
                        Json entries = Json::object();
                        // Keyed by name, so if an archive holds the same name twice the later
                        // entry is the one shown.
                        for (const auto& [name, content] : read_zip(p.content)) entries[name] = content;
                        part["entries"] = entries;
                    }
                }
                parts.push_back(part);
            }
            out.push_back(Json{{"ticket_id", upload.ticket_id}, {"parts", parts}});
        }
        res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    Get("/__sim/mails", [this](const httplib::Request&, httplib::Response& res) {
        Json out = Json::array();
        for (const auto& m : mails()) out.push_back(Json{{"kind", m.kind}, {"email", m.email}, {"code", m.code}});
        send_json(res, 200, out);
    });

    Post("/__sim/script", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        Reply reply;
        reply.status = body->value("status", 200);
        reply.body = body->value("body", std::string());
        reply.content_type = body->value("content_type", std::string("application/json"));
        reply.delay = std::chrono::milliseconds(body->value("delay_ms", 0));
        // times defaults to -1, so a script set this way answers until it is cleared or a newer
        // one covers it.
        script(body->value("method", std::string("GET")), text_of(*body, "path"), reply, body->value("times", -1));
        send_json(res, 200, Json{{"ok", true}});
    });

    Post("/__sim/hold", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        // held defaults to true; the same request with held set to false lets the waiting requests
        // go on.
        hold(body->value("method", std::string("GET")), text_of(*body, "path"), body->value("held", true));
        send_json(res, 200, Json{{"ok", true}});
    });

    Post("/__sim/pay", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        if (!pay_order(text_of(*body, "order_id"))) return detail(res, 404, "Order not found");
        send_json(res, 200, Json{{"ok", true}});
    });

    Get("/__sim/account", [this](const httplib::Request& req, httplib::Response& res) {
        send_json(res, 200, account(req.has_param("user_id") ? req.get_param_value("user_id") : DEFAULT_USER_ID));
    });

    Post("/__sim/account", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        const std::string user = body->contains("user_id") ? text_of(*body, "user_id") : DEFAULT_USER_ID;
        // Done first, so an unknown user ends in 404 before any of the lists is changed.
        if (body->contains("activation_status") && !set_activation(user, text_of(*body, "activation_status")))
            return detail(res, 404, "User not found");
        // nullopt for a key that is absent or not an array, which leaves that part of the account
        // as it was. An empty array does count and empties the list.
        const auto list = [&](const char* key) -> std::optional<Json> {
            auto it = body->find(key);
            if (it == body->end() || !it->is_array()) return std::nullopt;
            return *it;
        };
        if (auto s = list("subscriptions")) set_subscriptions(user, *s);
        if (auto h = list("history")) set_payment_history(user, *h);
        auto daily = list("daily"), logs = list("logs");
        // set_usage() takes both lists at once, so the one not given is filled from the current
        // data. Sending only "daily" therefore keeps the logs.
        if (daily || logs) {
            Json d, l;
            {
                std::lock_guard lock(mu_);
                d = daily ? *daily : account_data(user).daily;
                l = logs ? *logs : account_data(user).logs;
            }
            set_usage(user, d, l);
        }
        send_json(res, 200, Json{{"ok", true}});
    });

    Post("/__sim/payment-status", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        std::vector<std::string> steps;
        // Entries that are not strings are dropped, and without a list the steps are empty.
        if (auto list = body->find("steps"); list != body->end() && list->is_array())
            for (const auto& step : *list)
                if (step.is_string()) steps.push_back(step.get<std::string>());
        if (!script_payment_status(std::move(steps), text_of(*body, "order_id")))
            return detail(res, 404, "Order not found");
        send_json(res, 200, Json{{"ok", true}});
    });

    Post("/__sim/reset", [this](const httplib::Request&, httplib::Response& res) {
        // These two take mu_ themselves, so they are called before the block that holds it. Users,
        // tokens, plugins, the release and a held installer are not reset.
        clear_scripts();
        clear_log();
        {
            std::lock_guard lock(mu_);
            feedback_.clear();
            new_order_steps_.clear();
            mails_.clear();
            held_.clear();
        }
        // Wakes the requests whose holds were just cleared; they would otherwise sleep until some
        // other change.
        changed_.notify_all();
        send_json(res, 200, Json{{"ok", true}});
    });
}

}  // namespace velmora::sim
