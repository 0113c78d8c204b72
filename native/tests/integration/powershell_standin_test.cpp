// The powershell stand-in run as the program runs PowerShell.
#include <gtest/gtest.h>

#include "state/system_helpers.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

// The query goes through the same helper the program uses, so the call and the cleaning of its
// answer are covered together.
TEST(PowershellStandin, AnswersTheCaptionQueryWithThisSystemsName) {
    WinhostEnv env;
    platform::SystemHost system;
    auto caption = state::run_powershell(system.host(), "(Get-CimInstance -ClassName Win32_OperatingSystem).Caption");
    ASSERT_TRUE(caption.has_value());
    EXPECT_FALSE(caption->empty());
    // A carriage return from a Windows line ending must not reach the caller as part of the name.
    EXPECT_EQ(caption->find('\r'), std::string::npos);
}

TEST(PowershellStandin, RefusesOtherScriptsOnStderr) {
    WinhostEnv env;
    auto runner = platform::make_system_runner();
    auto r = runner->run("powershell", {"-NoProfile", "-Command", "Remove-Item C:\\x"});
    // An ok result only means that the program started and finished; the refusal itself shows in
    // the exit code and on stderr.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->exit_code, 0);
    EXPECT_TRUE(r->out.empty());
    EXPECT_NE(r->err.find("not simulated"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace velmora::testing
