// The standalone maker simulation as the run script starts it: it prints its
// base address, answers the account client, shows its request log over HTTP
// and ends on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account/api_client.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace velmora::testing {
namespace {

TEST(MakerSimProgram, PrintsItsAddressServesAndStopsOnTerm) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe. The parent closes its own write end after the
    // spawn; otherwise the read loop below would wait for ever if the child died without printing.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* path = VELMORA_BIN_DIR "/maker-sim";
    // Port 0 lets the system pick a free port, which is why the address has to be read from the
    // output.
    char* argv[] = {const_cast<char*>(path), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Whatever happens below, the child does not outlive the test.
    struct Reap {
        // A reference, so that setting pid to 0 after the final wait disarms the destructor.
        // Without that it would signal a process id that has already been reaped and may belong to
        // another process.
        pid_t& pid;
        ~Reap() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{pid};

    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;

    const Settings settings = settings_at(line);
    auto token = account::post_auth(settings, "/auth/login",
                                    Json{{"username", "user@example.com"}, {"password", "correct horse"}, {"remember_me", false}},
                                    std::nullopt);
    EXPECT_TRUE(token.ok()) << token.error();

    auto client = http::Client::build({.timeout = GENEROUS_DEADLINE});
    ASSERT_TRUE(client.ok());
    auto log = client->send(http::Request("GET", line + "/__sim/requests"));
    ASSERT_TRUE(log.ok()) << log.error();
    auto entries = Json::parse(log->body);
    // Only the login is listed; the request that reads the log does not count itself.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["path"], "/api/v1/auth/login");

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    pid = 0;
    // True only if the program ended by itself. Death by the signal's default action would show up
    // as signalled, not exited.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora::testing
