// The development harness driven as a real child process, with and without
// the stand-ins on PATH.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

// Each call is a new process, so whatever a later call sees of an earlier one must have been
// stored outside the harness.
std::string invoke(const std::string& name, const std::string& args) {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", {"invoke", name, args});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    return r->out;
}

TEST(DevHarness, TelemetrySwitchRoundTripThroughTheStandins) {
    WinhostEnv env;
    // Nothing has been stored yet, so this reads the default, which is on.
    EXPECT_EQ(invoke("telemetry_get_enabled", "{}"), "{\"ok\":true}\n");
    EXPECT_EQ(invoke("telemetry_set_enabled", R"({"enabled":false})"), "{\"ok\":null}\n");
    EXPECT_EQ(invoke("telemetry_get_enabled", "{}"), "{\"ok\":false}\n");
}

// The string "true" is not converted to a boolean, and command names are case-sensitive: the
// second one differs from a real command only in its capital T.
TEST(DevHarness, ArgumentAndNameErrors) {
    WinhostEnv env;
    EXPECT_EQ(invoke("telemetry_set_enabled", R"({"enabled":"true"})"),
              "{\"err\":\"invalid args `enabled` for command `telemetry_set_enabled`: invalid type: string \\\"true\\\", "
              "expected a boolean\"}\n");
    EXPECT_EQ(invoke("Telemetry_get_enabled", "{}"), "{\"err\":\"command Telemetry_get_enabled not found\"}\n");
    EXPECT_EQ(invoke("no_such_command", "{}"), "{\"err\":\"command no_such_command not found\"}\n");
}

TEST(DevHarness, WithoutStandinsTelemetryStaysOn) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(invoke("telemetry_set_enabled", R"({"enabled":false})"), "{\"ok\":null}\n");
    EXPECT_EQ(invoke("telemetry_get_enabled", "{}"), "{\"ok\":true}\n");
}

}  // namespace
}  // namespace velmora::testing
