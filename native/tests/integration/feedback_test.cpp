// The feedback upload through the real reg and powershell stand-ins to the
// maker simulation over loopback: the form, the archive and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "commands/dispatcher.hpp"
#include "feedback/feedback.hpp"
#include "state/system_helpers.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
// Real uploads run against a local server, and what it received is compared with what was seeded.
// The fixture tests put policy values in through reg and log files under a temporary app data
// folder, call feedback::upload_feedback or a helper behind it, then read the form parts and
// unpack the archive. One test takes the page's route instead, through the command dispatcher and
// a worker runtime. The tests without the fixture call the masking directly or use a FakeHost
// whose programs fail unless an answer is given.
constexpr const char* POLICY_KEY = "HKCU\\SOFTWARE\\Policies\\Claude";

class Feedback : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulation must be running before its base URL is read; a failure here ends SetUp,
        // and gtest then skips the test body.
        ASSERT_TRUE(sim.start());
        settings = settings_at(sim.base_url());
        fake.folders.app_data = data.path();
    }
    // Mixes the real process runner with the fake's folders, environment, elevation and
    // credentials, so reg and powershell run as processes while app data stays in the temporary
    // folder.
    platform::Host host() { return platform::Host{*runner, fake.folders, fake.env, fake.elevation, fake.credentials}; }
    // The ASSERT leaves only this helper, so a calling test runs on after a failed add, already
    // marked as failed. Testing r first avoids reading the exit code of a program that never
    // started.
    void reg_add(const std::string& name, const std::string& type, const std::string& value) {
        auto r = runner->run("reg", {"add", POLICY_KEY, "/v", name, "/t", type, "/d", value, "/f"});
        ASSERT_TRUE(r && r->exit_code == 0);
    }
    // Creates the folder on demand; a test that never calls this leaves the no-logs case in place.
    fs::path logs() {
        fs::path dir = data.path() / "Velmora" / "Tray" / "logs";
        fs::create_directories(dir);
        return dir;
    }
    // Binary mode keeps the bytes exact for later comparison, and the temporary stream closes at
    // the end of the statement, so the content is on disk before an upload reads it.
    static void write(const fs::path& p, const std::string& content) {
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }

    // Members are built in this order and destroyed in reverse, so this environment is in place
    // before the runner is made and outlasts it.
    WinhostEnv winhost;
    ScopedEnv no_proxy{"http_proxy", std::nullopt};
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_system_runner();
    FakeHost fake;
    TempDir data;
    sim::MakerSim sim;
    Settings settings;
};

TEST_F(Feedback, FormPartsArriveInOrderWithTheArchiveAndTheMaskedKey) {
    reg_add("inferenceProvider", "REG_SZ", "gateway");
    reg_add("inferenceGatewayApiKey", "REG_SZ", "sk-abcdefgh-1234-wxyz");
    write(logs() / "tray.log", "2026-12-17T20:00:00Z [INFO] started\n");
    // The name does not end in .log, so this file must be missing from the archive's entries
    // below.
    write(logs() / "tray.log.1", "rotated\n");

    auto ticket = feedback::upload_feedback(host(), settings, "装完打开一直白屏", -42);
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_EQ(*ticket, "FB-100001");

    const auto uploads = sim.feedback_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& parts = uploads[0].parts;
    std::vector<std::string> order;
    for (const auto& p : parts) order.push_back(p.name);
    EXPECT_EQ(order, (std::vector<std::string>{"install_id", "description", "api_key_tail", "os_version",
                                               "tray_version", "file", "user_id"}));
    const auto id = state::read_install_id(host());
    ASSERT_TRUE(id);  // created by the upload
    EXPECT_EQ(uploads[0].part("install_id")->content, *id);
    EXPECT_EQ(uploads[0].part("description")->content, "装完打开一直白屏");
    // The first eight characters, three dots and the last four: the 21-character key gives
    // "sk-abcde" and "wxyz".
    EXPECT_EQ(uploads[0].part("api_key_tail")->content, "sk-abcde...wxyz");
    EXPECT_FALSE(uploads[0].part("os_version")->content.empty());
    EXPECT_NE(uploads[0].part("os_version")->content, "Windows");  // the stand-in answers the caption
    EXPECT_EQ(uploads[0].part("tray_version")->content, "0.2.26");
    EXPECT_EQ(uploads[0].part("user_id")->content, "-42");
    const auto* file = uploads[0].part("file");
    EXPECT_EQ(file->filename, "diag.zip");
    EXPECT_EQ(file->content_type, "application/zip");
    // A plain form field carries no file name; only the archive is sent as a file.
    EXPECT_TRUE(uploads[0].part("install_id")->filename.empty());

    const auto request = sim.requests_to("/api/v1/desktop/feedback");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].method, "POST");
    EXPECT_EQ(request[0].header("X-Velmora-Client"), std::nullopt);
    EXPECT_EQ(request[0].header("Authorization"), std::nullopt);
    // rfind with position 0 is a prefix test, needed because the boundary after it is not fixed. A
    // missing header becomes an empty string and fails the comparison.
    EXPECT_EQ(request[0].header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);

    const auto entries = sim::MakerSim::read_zip(file->content);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"system.txt", "config.txt", "logs/tray.log"}));
    // Comparing the whole text also pins that no ComputerInfo section follows here.
    EXPECT_EQ(entries[0].second, "tray_version: 0.2.26\ninstall_id: " + *id +
                                     "\nplatform: windows\narch: x86_64\ntelemetry_enabled: true\n");
    const std::string& config = entries[1].second;
    EXPECT_NE(config.find("inferenceProvider    REG_SZ    gateway\n"), std::string::npos) << config;
    EXPECT_NE(config.find("inferenceGatewayApiKey    REG_SZ    sk-abcde...wxyz\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("sk-abcdefgh-1234-wxyz"), std::string::npos);
    EXPECT_EQ(config.find('\r'), std::string::npos);
    EXPECT_EQ(entries[2].second, "2026-12-17T20:00:00Z [INFO] started\n");
}

TEST_F(Feedback, WithoutPolicyKeyUserOrLogsTheFormAndArchiveArePoorer) {
    // Turning telemetry off does not hold back an upload the user asks for; it only changes the
    // line in system.txt.
    state::set_telemetry_enabled(host(), false);
    auto ticket = feedback::upload_feedback(host(), settings, "", std::nullopt);
    ASSERT_TRUE(ticket) << ticket.error();
    const auto uploads = sim.feedback_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // An absent user id leaves its part out altogether, whereas an empty description or key tail
    // is still sent as an empty part.
    EXPECT_EQ(uploads[0].part("user_id"), nullptr);
    EXPECT_EQ(uploads[0].part("api_key_tail")->content, "");
    EXPECT_EQ(uploads[0].part("description")->content, "");
    const auto entries = sim::MakerSim::read_zip(uploads[0].part("file")->content);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"system.txt", "config.txt"}));
    EXPECT_NE(entries[0].second.find("telemetry_enabled: false\n"), std::string::npos);
    // A policy key that does not exist gives an empty config.txt, unlike a reg that cannot start,
    // which gives "(reg query failed)".
    EXPECT_EQ(entries[1].second, "");
}

TEST_F(Feedback, AShortKeyIsNeverSentAndAKeyOfAnotherTypeIsLeftOut) {
    // Eight leading and four trailing characters would show all 12, so the form gets an empty tail
    // and the dump gets [redacted].
    reg_add("inferenceGatewayApiKey", "REG_SZ", "sk-123456789");  // 12 bytes
    ASSERT_TRUE(feedback::upload_feedback(host(), settings, "x", std::nullopt));
    auto upload = sim.feedback_uploads().at(0);
    EXPECT_EQ(upload.part("api_key_tail")->content, "");
    auto config = sim::MakerSim::read_zip(upload.part("file")->content).at(1).second;
    EXPECT_NE(config.find("inferenceGatewayApiKey    REG_SZ    [redacted]\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("sk-123456789"), std::string::npos);

    // A key value whose type is not REG_SZ loses its whole line, while the neighbouring value and
    // the blank lines stay and every carriage return goes.
    EXPECT_EQ(feedback::mask_policy_dump("\r\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\r\n"
                                         "    inferenceGatewayApiKey    REG_DWORD    0x1\r\n"
                                         "    disableDeploymentModeChooser    REG_DWORD    0x1\r\n\r\n"),
              "\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\n    disableDeploymentModeChooser    REG_DWORD    0x1\n\n");
}

TEST_F(Feedback, ThePageCommandResolvesWithTheTicketOrRejectsWithTheText) {
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{2};
    commands::Context ctx{host(), settings, runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher d(ctx, commands::command_table());
    std::mutex mu;
    std::vector<Result<Json>> replies;
    // Waiting for the runtime to go idle after each dispatch keeps the replies in call order and
    // the captured references alive. The lock is there because a reply may come from a worker
    // thread.
    auto call = [&](const Json& args) {
        d.dispatch("submit_feedback", args, [&](Result<Json> r) {
            std::lock_guard lock(mu);
            replies.push_back(std::move(r));
        });
        ASSERT_TRUE(runtime.wait_idle(std::chrono::seconds(30)));
    };
    call(Json{{"description", "hi"}, {"userId", nullptr}});
    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through floating
    // point would send ...992 instead.
    call(Json{{"description", "hi"}, {"userId", 9007199254740993LL}});
    // The final 1 limits the scripted reply to one request, the next call's.
    sim.script("POST", "/api/v1/desktop/feedback", {500, "down", "text/plain"}, 1);
    call(Json{{"description", "hi"}});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(*replies[0], "FB-100001");
    EXPECT_EQ(*replies[1], "FB-100002");
    EXPECT_EQ(replies[2].error(), "HTTP 500: down");
    const auto uploads = sim.feedback_uploads();
    EXPECT_EQ(uploads.at(0).part("user_id"), nullptr);
    EXPECT_EQ(uploads.at(1).part("user_id")->content, "9007199254740993");
    EXPECT_TRUE(telemetry.events.empty()) << "nothing of the upload is recorded";
}

TEST(FeedbackMask, KeepsEightCharactersAndTheLastFour) {
    struct Case {
        std::string value;
        std::optional<std::string> masked;
    };
    // The threshold counts bytes but the kept ends count characters. In the last case four
    // three-byte characters and one digit make 13 bytes, so the value is masked, yet it has only
    // five characters: the head takes all five and the tail repeats the last four.
    const std::vector<Case> cases = {
        {"abcdefghijklm", "abcdefgh...jklm"},           // exactly 13 bytes
        {"abcdefghijkl", std::nullopt},                 // 12 bytes
        {"", std::nullopt},
        {"密钥密钥密钥密钥密钥尾部四字", "密钥密钥密钥密钥...尾部四字"},  // characters, not bytes
        {"密钥密钥1", "密钥密钥1...钥密钥1"},            // 13 bytes, 5 characters: the ends overlap
    };
    for (const auto& c : cases) EXPECT_EQ(feedback::mask_api_key(c.value), c.masked) << c.value;
}

TEST_F(Feedback, ALogPastTwoMebibytesContributesItsTail) {
    const std::size_t limit = feedback::LOG_TAIL_LIMIT;
    std::string big(3 * 1024 * 1024, 'a');
    // A repeating alphabet makes a tail cut at a slightly wrong offset differ; a run of one letter
    // would match at any offset.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    write(logs() / "big.log", big);
    std::string exact(limit, 'x');
    // The distinct first byte would be lost if a file of exactly the limit were cut by even one
    // byte.
    exact.front() = 'S';
    write(logs() / "exact.log", exact);
    write(logs() / "notes.txt", "not a log");
    // A directory with a matching name must be skipped, as must the .txt file above.
    fs::create_directories(logs() / "dir.log");

    auto entries = feedback::log_entries(host());
    // Directory listing order is not fixed, so the pairs are sorted by name before indexing.
    std::sort(entries.begin(), entries.end());
    ASSERT_EQ(names(entries), (std::vector<std::string>{"logs/big.log", "logs/exact.log"}));
    EXPECT_EQ(entries[0].second, big.substr(big.size() - limit));
    EXPECT_EQ(entries[1].second, exact);
}

TEST_F(Feedback, FailuresNameTheirStep) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // a prefix
    };
    // A reply is judged in steps: the status first, with the body quoted even when empty, then the
    // JSON, then a ticket_id that must be a string inside an object. The number 5 and the
    // top-level array both fail at that last step.
    const std::vector<Case> cases = {
        {500, "boom", "HTTP 500: boom"},
        {404, "", "HTTP 404: "},
        {200, "not json", "parse json: "},
        {200, R"({"ticket_id":5})", "no ticket_id in response"},
        {200, R"(["FB-1"])", "no ticket_id in response"},
        // Nested too deep to be read safely, though it names a ticket.
        {200, R"({"ticket_id":"FB-9","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
         "parse json: recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        sim.script("POST", "/api/v1/desktop/feedback", {c.status, c.body, "text/plain"}, 1);
        auto r = feedback::upload_feedback(host(), settings, "x", std::nullopt);
        // Cutting the body to 40 bytes keeps the 400,000-bracket case from flooding the failure
        // message.
        ASSERT_FALSE(r) << c.body.substr(0, 40);
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        // These texts are complete and compared whole; the others may continue with the parser's
        // own wording.
        if (c.error == "HTTP 500: boom" || c.error == "no ticket_id in response") {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The settings still hold the old address, so this upload finds nobody listening and must
    // report a network error rather than an HTTP status.
    sim.stop();
    auto down = feedback::upload_feedback(host(), settings, "x", std::nullopt);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().rfind("network: error sending request for url (", 0), 0u) << down.error();
}

TEST_F(Feedback, TheSystemProxyIsIgnored) {
    // Both spellings of the exemption list are passed as nullopt so that loopback is not exempted;
    // an upload that honoured the proxy would go to port 9 and never reach the simulation.
    ScopedEnv dead_proxy("http_proxy", "http://127.0.0.1:9");
    ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto r = feedback::upload_feedback(host(), settings, "x", 7);
    ASSERT_TRUE(r) << r.error();
}

TEST(FeedbackWithoutHelpers, NoPowerShellNoRegGivesThePlainSummary) {
    FakeHost fake;  // every program fails to start
    // Building the summary does not create an install id; it prints (none) when there is none to
    // read.
    const std::string system = feedback::system_txt(fake.host());
    EXPECT_EQ(system, "tray_version: 0.2.26\ninstall_id: (none)\nplatform: windows\narch: x86_64\n"
                      "telemetry_enabled: true\n");
    EXPECT_EQ(feedback::config_txt(fake.host()), "(reg query failed)\n");

    sim::MakerSim sim;
    ASSERT_TRUE(sim.start());
    ScopedEnv no_proxy{"http_proxy", std::nullopt};
    // The upload still succeeds when no helper program starts: os_version falls back to plain
    // "Windows".
    ASSERT_TRUE(feedback::upload_feedback(fake.host(), settings_at(sim.base_url()), "x", std::nullopt));
    const auto upload = sim.feedback_uploads().at(0);
    EXPECT_EQ(upload.part("os_version")->content, "Windows");
}

TEST(FeedbackWithoutHelpers, ComputerInfoIsAppendedWhenPowerShellAnswersIt) {
    FakeHost fake;
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        // The script text is expected as the last argument, so only that query is answered and any
        // other program still fails to start.
        if (c.program == "powershell" && c.args.back().find("Get-ComputerInfo") != std::string::npos)
            return exited(0, "\r\n\r\nOsName : Microsoft Windows 11 Pro\r\nOsVersion : 10.0.22631\r\n\r\n");
        return err("program not found: " + c.program);
    };
    // Blank lines around the answer are trimmed and one newline is added, but the carriage return
    // between its lines stays, unlike in config.txt.
    EXPECT_EQ(feedback::system_txt(fake.host()),
              "tray_version: 0.2.26\ninstall_id: (none)\nplatform: windows\narch: x86_64\ntelemetry_enabled: true\n"
              "\n--- ComputerInfo ---\nOsName : Microsoft Windows 11 Pro\r\nOsVersion : 10.0.22631\n");
}

}  // namespace
}  // namespace velmora::testing
