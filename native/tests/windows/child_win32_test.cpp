// The Win32 long-lived child (the bot bridge's) under Wine, with the probe
// program: piped streams both ways, the environment with an added variable,
// only the three pipes inherited, a kill with an exit code (from another
// thread, ending what the child started too), a write to a child that has
// gone, and the job object ending a child whose handle is released.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/child.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

std::string read_all(platform::ChildOutput& out) {
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = out.read_some(buf, sizeof buf);
        if (!n || *n == 0) return text;
        text.append(buf, *n);
    }
}

Result<std::unique_ptr<platform::Child>> spawn(const std::vector<std::string>& args,
                                              const platform::ChildOptions& options = {}) {
    return platform::system_child_spawner().spawn(probe_program(), args, options);
}

TEST(Win32Child, PipesBothWaysUntilInputEnds) {
    auto child = spawn({"echo"});
    ASSERT_TRUE(child.ok()) << child.error();
    auto in = (*child)->take_stdin();
    auto out = (*child)->take_stdout();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ((*child)->take_stdout(), nullptr);
    EXPECT_NE((*child)->take_stderr(), nullptr);
    EXPECT_EQ((*child)->try_wait().value(), std::nullopt);
    ASSERT_TRUE(Ok(in->write_all("{\"cmd\":\"start\",\"app_id\":\"飞书\"}\n")));
    in.reset();  // the end of its input
    EXPECT_EQ(read_all(*out), "{\"cmd\":\"start\",\"app_id\":\"飞书\"}\n");
    EXPECT_EQ((*child)->wait().value(), 0);
    EXPECT_EQ((*child)->try_wait().value(), std::optional<int>(0));
}

TEST(Win32Child, TheEnvironmentGainsTheInstallId) {
    SetEnvironmentVariableW(L"VELMORA_CHILD_OLD", L"old");
    platform::ChildOptions options;
    options.extra_env = {{"VELMORA_INSTALL_ID", "6f1c9a52-0000-4000-8000-000000000001"},
                         {"velmora_child_old", "新"}};  // names compare without case
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"VELMORA_INSTALL_ID", "6f1c9a52-0000-4000-8000-000000000001"},
             {"VELMORA_CHILD_OLD", "新"},
             {"SystemRoot", ""}}) {
        auto child = spawn({"env", name}, options);
        ASSERT_TRUE(child.ok()) << child.error();
        auto out = (*child)->take_stdout();
        const std::string got = read_all(*out);
        if (value.empty()) EXPECT_NE(got, "(unset)\n") << name;  // the inherited ones are all there
        else EXPECT_EQ(got, value + "\n") << name;
    }
    SetEnvironmentVariableW(L"VELMORA_CHILD_OLD", nullptr);
}

TEST(Win32Child, OnlyTheThreePipesAreInherited) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    char value[32];
    std::snprintf(value, sizeof value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)));
    auto child = spawn({"handle", value});
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = (*child)->take_stdout();
    EXPECT_EQ(read_all(*out), "not-inherited\n");
    CloseHandle(r);
    CloseHandle(w);
}

TEST(Win32Child, KillWithAnExitCode) {
    auto child = spawn({"sleep", "60000", "0"});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(Ok((*child)->kill(1)));
    EXPECT_EQ((*child)->wait().value(), 1);
}

// The program's exit ends the bridge child from its own thread while the
// exit watcher may be waiting: the kill ends the child and what it started
// (a process holding the child's output pipe), so the reader of that pipe
// comes to its end.
TEST(Win32Child, AKillFromAnotherThreadEndsWhatTheChildStartedToo) {
    auto child = spawn({"holder", "120000"});
    ASSERT_TRUE(child.ok()) << child.error();
    std::shared_ptr<platform::ChildOutput> out((*child)->take_stdout());
    std::string seen;
    char buf[256];
    while (seen.find("holding\n") == std::string::npos) {
        auto n = out->read_some(buf, sizeof buf);
        ASSERT_TRUE(n && *n > 0) << "the probe ended before it started its holder";
        seen.append(buf, *n);
    }
    std::promise<Result<int>> waited;
    std::thread waiter([&] { waited.set_value((*child)->wait()); });
    ASSERT_TRUE(Ok((*child)->kill(1)));
    waiter.join();
    EXPECT_EQ(waited.get_future().get().value(), 1);

    // Read on a thread of its own: on failure it would block for the
    // holder's two minutes, which the test does not wait for.
    auto rest = std::make_shared<std::promise<std::string>>();
    auto ended = rest->get_future();
    std::thread([out, rest] { rest->set_value(read_all(*out)); }).detach();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the output pipe is still open: what the child started lives on";
    EXPECT_EQ(ended.get(), "");
}

TEST(Win32Child, AWriteToAChildThatHasGoneFails) {
    auto child = spawn({"streams", "", "", "5"});
    ASSERT_TRUE(child.ok()) << child.error();
    auto in = (*child)->take_stdin();
    EXPECT_EQ((*child)->wait().value(), 5);
    auto w = in->write_all(std::string(100000, 'x'));
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("(os error "), std::string::npos) << w.error();
}

// Releasing the child closes its job, whose kill-on-close limit ends it.
TEST(Win32Child, ReleasingTheHandleEndsTheChild) {
    DWORD pid = 0;
    {
        auto child = spawn({"sleep", "60000", "0"});
        ASSERT_TRUE(child.ok()) << child.error();
        pid = static_cast<DWORD>((*child)->id());
    }
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return;  // gone already
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    CloseHandle(h);
}

TEST(Win32Child, AProgramThatCannotStart) {
    auto child = platform::system_child_spawner().spawn("velmora-no-such-node", {"x"});
    ASSERT_FALSE(child.ok());
    EXPECT_NE(child.error().find("os error 2"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace velmora::testing
