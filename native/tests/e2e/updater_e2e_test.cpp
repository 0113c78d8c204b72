// The update check as the development harness runs it: velmora-dev and the
// standalone maker simulation as child processes, talking over loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/http.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that maker-sim
// starts with the environment of the test process.
extern char** environ;

namespace velmora::testing {
namespace {

// maker-sim on a free port for the life of one test.
class SimProcess {
public:
    // Port 0 lets the system choose, so the address is known only from the child's first output
    // line. Reading that line through a pipe also makes the constructor wait until the simulation
    // has its address. If the pipe or the spawn fails, base_ stays empty and the fixture's SetUp
    // stops the test.
    SimProcess() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* path = VELMORA_BIN_DIR "/maker-sim";
        char* argv[] = {const_cast<char*>(path), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
        const int rc = posix_spawn(&pid_, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            // A failed spawn leaves the pid unspecified, and the destructor signals whatever
            // positive value it finds here.
            pid_ = 0;
            ::close(out[0]);
            return;
        }
        // The parent has closed its own write end by now, so a child that dies before printing
        // ends this loop with end-of-file instead of blocking it.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
        ::close(out[0]);
    }
    // The guard matters because kill with pid 0 would signal the whole process group of the test.
    // waitpid reaps the child, so no zombie outlives the test.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& base() const { return base_; }

    // Publishes a release through the control path.
    void release(const Json& fields) {
        // gtest's ASSERT macros need a void function, and a failure returns from this helper only,
        // not from the test that called it.
        auto client = http::Client::build({.timeout = GENEROUS_DEADLINE});
        ASSERT_TRUE(client.ok());
        http::Request request("POST", base_ + "/__sim/release");
        request.json_body(fields.dump());
        auto answer = client->send(request);
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

private:
    pid_t pid_ = 0;
    std::string base_;
};

// Runs one command in a fresh velmora-dev process and parses its output as one JSON value per
// line, in printed order.
std::vector<Json> invoke(const std::string& name) {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", {"invoke", name, "{}"});
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    EXPECT_EQ(r->exit_code, 0) << r->err;
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < r->out.size()) {
        const auto end = r->out.find('\n', start);
        lines.push_back(Json::parse(r->out.substr(start, end - start)));
        // A final line without a newline gives npos, which moves start to the end and stops the
        // loop. With "a\nb\n" start goes 0, 2, 4, so the trailing newline adds no empty entry.
        start = end == std::string::npos ? r->out.size() : end + 1;
    }
    return lines;
}

struct UpdaterE2e : ::testing::Test {
    WinhostEnv winhost;
    SimProcess sim;
    // Declared after sim because it reads sim.base(). Members are destroyed in reverse, so the
    // variable is restored before the simulation stops.
    ScopedEnv endpoint{"VELMORA_DEV_ENDPOINT", sim.base()};
    void SetUp() override { ASSERT_EQ(sim.base().rfind("http://127.0.0.1:", 0), 0u) << sim.base(); }
};

TEST_F(UpdaterE2e, CheckFindsTheNewerReleaseAndBroadcastsIt) {
    const auto lines = invoke("updater_check");
    // Comparing the whole list fixes the order too: the event line comes before the command's
    // answer.
    EXPECT_EQ(lines, (std::vector<Json>{
                         Json{{"event", "update-available"}, {"payload", "0.2.27"}},
                         Json{{"ok", Json{{"available", true}, {"current_version", "0.2.26"}, {"latest_version", "0.2.27"}}}},
                     }));
}

TEST_F(UpdaterE2e, CheckWithTheSameVersionAnnouncesNothing) {
    sim.release(Json{{"version", "0.2.26"}});
    const auto lines = invoke("updater_check");
    // The single expected line proves that no event was printed.
    EXPECT_EQ(lines, (std::vector<Json>{Json{
                         {"ok", Json{{"available", false}, {"current_version", "0.2.26"}, {"latest_version", "0.2.26"}}}}}));
}

TEST_F(UpdaterE2e, InstallWithNothingPendingInANewProcessIsUpToDate) {
    // The pending update lives in the process that found it.
    EXPECT_EQ(invoke("updater_install"), (std::vector<Json>{Json{{"ok", "当前已是最新版本"}}}));
}

}  // namespace
}  // namespace velmora::testing
