// The plugin commands through the real development harness against the
// standalone maker simulation, both as child processes, with the stand-ins
// on PATH.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/http.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// maker-sim as a child; killed when the test ends.
class SimProcess {
public:
    // On failure base_ stays empty instead of the constructor throwing, so a test has to check the
    // address itself, as the first one does. posix_spawn leaves the pid unspecified when it fails,
    // hence the reset to 0 that keeps the destructor from signalling a stranger.
    SimProcess() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* path = VELMORA_BIN_DIR "/maker-sim";
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        while (pid_ && ::read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
        ::close(out[0]);
    }
    // The wait blocks until the child has really ended, so no zombie is left behind and the next
    // test starts without it.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& base() const { return base_; }

private:
    pid_t pid_ = 0;
    std::string base_;
};

// When the harness prints no answer line, last stays a null value, and checks with contains("ok")
// fail instead of throwing.
struct Outcome {
    std::vector<Json> events;  // the broadcast lines
    Json last;                 // {"ok":...} or {"err":...}
};

// Runs the harness once and sorts its output by key: event lines are collected in the order
// printed, and an answer line replaces any earlier one. A line that opens with a brace must be
// valid JSON, or the parse throws.
Outcome invoke(const std::string& name, const Json& args) {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", {"invoke", name, args.dump()});
    Outcome o;
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return o;
    EXPECT_EQ(r->exit_code, 0) << r->err;
    std::istringstream lines(r->out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() != '{') continue;  // the console log
        Json j = Json::parse(line);
        if (j.contains("event")) o.events.push_back(j);
        else if (j.contains("ok") || j.contains("err")) o.last = j;
    }
    return o;
}

// The order of the members is needed: the three variables read the simulation's address and the
// folders' paths while being initialised. Destruction runs backwards, so the environment is
// restored before the simulation stops and the folders go away.
struct PluginStoreE2E : ::testing::Test {
    WinhostEnv winhost;
    TempDir data, temp;
    SimProcess sim;
    ScopedEnv endpoint{"VELMORA_DEV_ENDPOINT", sim.base()};
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    ScopedEnv tmp{"TMPDIR", temp.path().string()};
    fs::path org() const { return winhost.home.path() / "Program Files" / "Claude" / "org-plugins"; }
};

TEST_F(PluginStoreE2E, ListThenInstallThenListShowsTheInstalledVersion) {
    ASSERT_EQ(sim.base().rfind("http://127.0.0.1:", 0), 0u);
    auto listed = invoke("list_plugins", Json::object());
    ASSERT_TRUE(listed.last.contains("ok")) << listed.last.dump();
    const Json plugins = listed.last["ok"]["plugins"];
    ASSERT_FALSE(plugins.empty());
    EXPECT_EQ(plugins[0]["local_version"], nullptr);
    // Listing broadcasts nothing, whereas the install below broadcasts exactly one event.
    EXPECT_TRUE(listed.events.empty());

    // The listed entry goes back unchanged as the argument, so the test also shows that the output
    // of one command fits the input of the other.
    const Json entry = plugins[0]["plugin"];
    auto installed = invoke("install_plugin", Json{{"plugin", entry}});
    ASSERT_TRUE(installed.last.contains("ok")) << installed.last.dump();
    EXPECT_EQ(installed.last["ok"]["success"], true) << installed.last.dump();
    ASSERT_EQ(installed.events.size(), 1u);
    EXPECT_EQ(installed.events[0]["event"], "manifest-refreshed");
    EXPECT_TRUE(fs::is_regular_file(org() / entry["name"].get<std::string>() / "version.json"));
    EXPECT_TRUE(fs::is_regular_file(data.path() / "Velmora" / "Tray" / "manifest-cache.json"));
    // The working folder itself must remain, since is_empty throws for a missing path; only its
    // content has to be gone.
    EXPECT_TRUE(fs::is_empty(temp.path() / "Velmora-Tray"));

    auto again = invoke("list_plugins", Json::object());
    EXPECT_EQ(again.last["ok"]["plugins"][0]["local_version"], entry["version"]);
}

TEST_F(PluginStoreE2E, ScriptedFailuresReachThePage) {
    auto client = http::Client::build({.timeout = GENEROUS_DEADLINE});
    ASSERT_TRUE(client.ok());
    // With times set to 1 only the next manifest request gets the 503, so the listing further down
    // succeeds again without resetting the script.
    auto scripted = client->send(http::Request("POST", sim.base() + "/__sim/script")
                                     .json_body(R"({"method":"GET","path":"/desktop/plugins/manifest.json",)"
                                                R"("status":503,"body":"busy","times":1})"));
    ASSERT_TRUE(scripted.ok());
    EXPECT_EQ(invoke("list_plugins", Json::object()).last, (Json{{"err", "HTTP 503 Service Unavailable"}}));

    // Set after the scripted failure and before the install. Listing still works under it, so the
    // refusal hits only the elevated step.
    ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");
    auto listed = invoke("list_plugins", Json::object());
    auto failed = invoke("install_plugin", Json{{"plugin", listed.last["ok"]["plugins"][1]["plugin"]}});
    // A failed install is still an "ok" answer: the failure is told by success and message inside
    // it, unlike the failed listing above, which answers with "err".
    EXPECT_EQ(failed.last["ok"]["success"], false);
    EXPECT_EQ(failed.last["ok"]["message"].get<std::string>().rfind("安装失败: 提权子进程失败: ", 0), 0u);
}

TEST_F(PluginStoreE2E, DismissWritesThePrettyFile) {
    EXPECT_EQ(invoke("dismiss_plugin", Json{{"name", "doc-writer"}}).last, (Json{{"ok", nullptr}}));
    std::ifstream in(data.path() / "Velmora" / "Tray" / "dismissed.json", std::ios::binary);
    // Compares the exact bytes: two spaces of indentation and no newline at the end.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\n  \"doc-writer\"\n]");
    // Relies on doc-writer being the first plugin in the simulation's manifest.
    EXPECT_EQ(invoke("list_plugins", Json::object()).last["ok"]["plugins"][0]["dismissed"], true);
}

}  // namespace
}  // namespace velmora::testing
