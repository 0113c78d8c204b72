// The maker simulation: the web API, download host and catalogue host as
// one loopback HTTP server (cpp-httplib), used in-process by tests and as the
// standalone program maker-sim. It answers the paths the program calls with
// records of the documented shapes, keeps a log of every request, and lets a
// test script any answer (status, body, delay) to show failures.
//
// Paths so far: /api/v1/auth/{login,register,send-register-code,
// request-password-reset,reset-password}, /api/v1/users/me,
// /api/v1/apikeys/desktop/active, /api/v1/desktop/events, /api/v1/desktop/feedback
// (a multipart form, kept part by part: feedback_uploads()); the account tab's
// /api/v1/subscriptions/{plans,me}, /api/v1/apikeys, /api/v1/apikeys/regenerate,
// /api/v1/payments/{create,status/<id>,history}, /api/v1/usage/{daily,logs}
// (maker_sim_account.cpp); /tray/manifest.json and the installer it names
// (/tray/velmora-setup-<version>.exe); the plugin catalogue
// /desktop/plugins/manifest.json and its archives under /desktop/plugins/archives/;
// the bot bridge's script archive /tray/sidecar-<version>.zip (any version),
// holding the simulation's own bridge (tests/support/sidecar: it speaks the
// line protocol and plays a bot).
// Control paths for a standalone run:
// GET /__sim/requests (the log as JSON; control paths are not logged), GET /__sim/events (the
// telemetry events received, one "<event_type> <event_status>" a line), GET /__sim/feedback (the
// feedback uploads, part by part, a zip part's entries by name), GET /__sim/mails (the e-mails sent
// with a code, as {"kind","email","code"}), POST /__sim/script (a scripted
// answer as {"method","path","status","body","delay_ms","times"}),
// POST /__sim/hold ({"method","path","held"}: see hold()),
// POST /__sim/reset, POST /__sim/pay ({"order_id"}: the order is paid),
// POST /__sim/payment-status ({"steps":[...], "order_id"?}: what the order's
// status polls answer, see script_payment_status), POST /__sim/account
// ({"user_id"?, "activation_status"?, "subscriptions"?, "daily"?, "logs"?,
// "history"?}: replaces what is given of a user's account, by default the
// default user's), GET /__sim/account (?user_id: the account as account()
// gives it),
// POST /__sim/release (the published release, as the fields of SimRelease),
// POST /__sim/plugins (adds a SimPlugin given as JSON with the keys of its
// fields; "files" maps archive paths to contents), POST /__sim/plugins/clear.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace velmora::sim {

using Json = nlohmann::ordered_json;

struct LoggedRequest {
    std::string method;
    std::string path;    // without the query; for a proxied request, the absolute address
    std::string target;  // as on the request line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of the header (names compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
    Json json_body() const;  // null when the body is not JSON
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the answer is sent; cut short by stop()
};

struct SimUser {
    std::string id;
    std::string email;
    std::string password;
    std::string activation_status = "activated";
    Json balance_usd = "12.50";
    Json total_spent = "3.20";
    // The account's active desktop key (/apikeys/desktop/active); none for a
    // new registration.
    std::optional<std::string> api_key;
    std::optional<std::string> key_prefix;
};

// The release the download host publishes: the manifest at
// /tray/manifest.json and the installer at the setup_url it names.
struct SimRelease {
    std::string version = "0.2.27";
    // The installer's bytes; by default a small shell script that, run on the
    // development host, notes its run in $VELMORA_WINHOST_HOME/installer-runs.log.
    std::string installer;
    // What the manifest says of the installer's MD5.
    enum class Digest { Correct, UpperCase, Wrong, Missing };
    Digest digest = Digest::Correct;
    bool with_setup_url = true;
    int installer_status = 200;
    // How the installer is sent: pieces of this many bytes (0: one piece),
    // with or without a content length, with a pause before each piece.
    std::size_t chunk = 0;
    bool content_length = true;
    std::chrono::milliseconds chunk_delay{0};
};

// The default installer script for a version.
std::string sim_installer_script(const std::string& version);
// MD5 of bytes as 32 lower-case hex digits.
std::string sim_md5(const std::string& bytes);

// A plugin the catalogue offers. Its archive is a real zip made from
// `files` (path in the archive -> content); without files it holds
// <name>/version.json with the version and <name>/README.md.
struct SimPlugin {
    std::string name;
    std::string version = "1.0.0";
    std::optional<std::string> display_name;
    std::string description = "A plugin of the simulation.";
    std::string author = "Velmora";
    bool auto_install = false;
    std::vector<std::pair<std::string, std::string>> files;
    // What the catalogue claims; empty: the archive's real digest and size.
    std::string sha256;
    std::optional<std::uint64_t> size;
};

// One part of a multipart form as it arrived.
struct SimFormPart {
    std::string name;
    std::string content;
    std::string filename;      // empty for a text field
    std::string content_type;  // empty when the part names none
};

// A feedback upload received at /api/v1/desktop/feedback, parts in arrival
// order, with the ticket the simulation answered.
// An e-mail the simulation "sent": kind "register" or "password_reset", the
// address and the code it carried.
struct SimMail {
    std::string kind, email, code;
};

struct SimFeedback {
    std::vector<SimFormPart> parts;
    std::string ticket_id;
    const SimFormPart* part(std::string_view name) const {
        for (const auto& p : parts)
            if (p.name == name) return &p;
        return nullptr;
    }
};

class MakerSim {
public:
    MakerSim();
    ~MakerSim();
    MakerSim(const MakerSim&) = delete;
    MakerSim& operator=(const MakerSim&) = delete;

    // Listens on host:port (port 0: a free one) on a thread of its own;
    // false when the address cannot be bound.
    bool start(int port = 0, const std::string& host = "127.0.0.1");
    void stop();

    int port() const { return port_; }
    std::string base_url() const;  // http://127.0.0.1:PORT
    std::string api_base() const;  // base_url() + /api/v1

    // Answers requests of this method and path (no query) with the reply,
    // `times` times or, with -1, until cleared. Later scripts win.
    void script(std::string method, std::string path, Reply reply, int times = -1);
    void clear_scripts();
    // While held, requests of this method and path (no query) are logged and
    // then wait, unanswered, until the hold ends (or the simulation stops),
    // and are then answered as any other: a call the client has sent and
    // waits for for as long as a test needs. Reset ends every hold.
    void hold(std::string method, std::string path, bool held);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(std::string_view path) const;
    // Waits until a request to the path has arrived.
    std::optional<LoggedRequest> wait_for_request(std::string_view path, std::chrono::milliseconds limit) const;
    void clear_log();

    // Accounts known to /auth/login; one is there from the start
    // (DEFAULT_EMAIL / DEFAULT_PASSWORD).
    void add_user(SimUser user);
    // Sets (or, with nothing, removes) a user's active desktop key.
    void set_active_key(const std::string& user_id, std::optional<std::string> key);
    // A token that /users/me and the other session calls accept for the user.
    std::string issue_token(const std::string& user_id);
    // The release the download host publishes (an empty installer becomes
    // the default script); the manifest as it is then served.
    void set_release(SimRelease release);
    SimRelease release() const;
    Json manifest() const;
    std::string installer_path() const;  // /tray/velmora-setup-<version>.exe
    // While held, a request for the installer is logged and then waits,
    // unanswered, until the hold ends (or the simulation stops): a download
    // that stays in progress for as long as a test needs it to.
    void hold_installer(bool held);
    // The plugin catalogue: three plugins at the start (one recommended).
    void add_plugin(SimPlugin plugin);
    void clear_plugins();
    // The catalogue document as served now.
    Json catalogue() const;
    // The archive path of a plugin (what its catalogue url points at).
    static std::string archive_path(const SimPlugin& plugin);
    // A zip archive (deflate) holding the files.
    static std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files);
    static std::string sha256_hex(const std::string& bytes);
    // The bot bridge's script archive: src/index.js and package.json of the
    // simulation's bridge. What /tray/sidecar-<version>.zip serves can be
    // replaced (any bytes).
    static std::string default_sidecar_archive();
    void set_sidecar_archive(std::string bytes);
    std::string sidecar_archive() const;
    // The events received at /desktop/events, in arrival order.
    std::vector<Json> telemetry_events() const;
    // The feedback uploads received, in arrival order.
    std::vector<SimFeedback> feedback_uploads() const;
    // The e-mails sent with a code, in order.
    std::vector<SimMail> mails() const;
    // The entries of a zip archive (name, content) in archive order.
    static std::vector<std::pair<std::string, std::string>> read_zip(const std::string& bytes);
    // The code e-mailed for registration and password reset.
    static constexpr const char* EMAIL_CODE = "246810";
    static constexpr const char* DEFAULT_EMAIL = "user@example.com";
    static constexpr const char* DEFAULT_PASSWORD = "correct horse";
    static constexpr const char* DEFAULT_USER_ID = "u-1001";
    static constexpr const char* DEFAULT_API_KEY = "sk-vel-1001-4f9a2c";

    // The account tab's data. Plans are shared; the rest belongs to a user.
    // Each value is the JSON the web API answers with (a list of records).
    void set_plans(Json plans);
    void set_subscriptions(const std::string& user_id, Json subscriptions);
    void set_api_keys(const std::string& user_id, Json keys);
    void set_usage(const std::string& user_id, Json daily, Json logs);
    void set_payment_history(const std::string& user_id, Json orders);
    // A user's account as the simulation holds it: {"subscriptions",
    // "daily", "logs", "history"}. The default user's dates are counted from
    // the day the simulation was made on (GET /__sim/account gives the same),
    // so tests take the dates they expect from here.
    Json account(const std::string& user_id = DEFAULT_USER_ID);
    // "activated" or "pending"; false when there is no such user.
    bool set_activation(const std::string& user_id, const std::string& status);
    // Marks a created order paid: its status turns "paid", the account gains
    // an active subscription of the plan and a history entry.
    bool pay_order(const std::string& order_id);
    // What successive status polls of an order answer, one step per poll, the
    // last step repeated: a status text ("pending", "expired", "failed", ...;
    // "paid" or "completed" pays the order when it is reached), or
    // "HTTP <code>" for a refused poll. With an order id it applies to that
    // order (false when there is none); without one, to every order created
    // afterwards, until reset or scripted again (an empty list ends it).
    bool script_payment_status(std::vector<std::string> steps, const std::string& order_id = {});
    // The price in yuan as the shop charges it: US dollars at 7.2, rounded
    // to whole yuan (halves up), written with two decimals ("922.00").
    static std::string yuan_price(const Json& price_usd);

private:
    struct Scripted {
        std::string method, path;
        Reply reply;
        int times;
    };
    void routes();
    std::optional<Reply> take_script(const std::string& method, const std::string& path);
    void wait(std::chrono::milliseconds delay);
    std::optional<SimUser> user_of(const std::string& authorization);
    static void set_key(SimUser& user, std::optional<std::string> key);
    void account_routes();

    // What the account tab reads of one user (maker_sim_account.cpp).
    struct AccountData {
        Json subscriptions = Json::array();
        std::optional<Json> api_keys;  // none: derived from the active key
        Json daily = Json::array();
        Json logs = Json::array();
        Json history = Json::array();
    };
    struct Order {
        std::string user_id, plan_id;
        Json created;  // the answer of /payments/create
        std::string status = "pending";
        std::optional<std::string> paid_at, subscription_id;
        std::vector<std::string> steps;  // scripted poll answers
        std::size_t next_step = 0;
    };
    bool pay_order_locked(const std::string& order_id);  // under mu_
    AccountData& account_data(const std::string& user_id);  // under mu_
    Json plans_;
    std::string key_created_;  // when the default keys were made
    std::map<std::string, AccountData> account_data_;
    std::map<std::string, Order> orders_;
    std::vector<std::string> new_order_steps_;  // for orders created from now on
    std::vector<std::tuple<std::string, std::string,
                           std::function<void(const httplib::Request&, httplib::Response&)>>>
        prefix_routes_;  // (method, path prefix) -> answer, after the exact routes

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string host_ = "127.0.0.1";

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool installer_held_ = false;
    std::vector<LoggedRequest> log_;
    std::vector<Scripted> scripts_;
    std::set<std::pair<std::string, std::string>> held_;  // (method, path) of held requests
    std::vector<SimUser> users_;
    std::map<std::string, std::string> tokens_;  // token -> user id
    std::vector<Json> events_;
    struct OfferedPlugin {
        SimPlugin plugin;
        std::string zip;     // its archive
        std::string digest;  // the archive's SHA-256
    };
    std::vector<OfferedPlugin> plugins_;
    std::map<std::pair<std::string, std::string>,
             std::function<void(const httplib::Request&, httplib::Response&)>>
        routes_;  // (method, path) -> the simulation's own answer
    std::function<void(const httplib::Request&, httplib::Response&)> installer_route_;
    int next_id_ = 2000;
    std::vector<SimFeedback> feedback_;
    std::vector<SimMail> mails_;
    int next_ticket_ = 100001;
    SimRelease release_;  // its installer is kept in installer_bytes_
    std::shared_ptr<const std::string> installer_bytes_;
    std::string installer_md5_;
    std::string sidecar_archive_;
};

}  // namespace velmora::sim
