// Speed figures: the dispatcher's round trip for a sync command and one run
// of the reg stand-in. Run build/bin/velmora-bench.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "account/claude_settings.hpp"
#include "bench_support.hpp"
#include "commands/dispatcher.hpp"
#include "platform/host.hpp"
#include "state/system_helpers.hpp"

namespace {

using namespace velmora;

using bench::NullSink;
using bench::NullTelemetry;

Result<Json> version(commands::Context&, const commands::Args&) { return Json(VERSION); }

void BM_DispatchSyncRoundTrip(benchmark::State& state) {
    static const std::vector<commands::CommandSpec> table = {
        {"app_get_version", commands::Kind::Sync, {}, version},
        {"telemetry_set_enabled", commands::Kind::Sync, {{"enabled", commands::ArgType::Bool}}, version}};
    platform::SystemHost system;
    NullSink sink;
    NullTelemetry telemetry;
    Runtime runtime(1);
    commands::Context ctx{system.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher d(ctx, table);
    const Json args = Json::parse(R"({"enabled":true})");
    for (auto _ : state) {
        std::string text;
        d.dispatch("telemetry_set_enabled", args, [&](Result<Json> r) { text = r->dump(); });
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DispatchSyncRoundTrip);

void BM_RegStandinQuery(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / "velmora-bench-winhost";
    std::filesystem::create_directories(home);
    ::setenv("VELMORA_WINHOST_HOME", home.c_str(), 1);
    const std::string path = std::string(VELMORA_WINHOST_DIR) + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    platform::SystemHost system;
    auto host = system.host();
    state::set_telemetry_enabled(host, true);
    for (auto _ : state) benchmark::DoNotOptimize(state::is_telemetry_enabled(host));
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_RegStandinQuery)->Unit(benchmark::kMillisecond);

// One start-up policy baseline: six reg.exe runs (stand-in) one after another.
void BM_PolicyBaselineStandins(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / "velmora-bench-baseline";
    std::filesystem::create_directories(home);
    ::setenv("VELMORA_WINHOST_HOME", home.c_str(), 1);
    const std::string path = std::string(VELMORA_WINHOST_DIR) + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    platform::SystemHost system;
    auto host = system.host();
    const Settings settings = builtin_settings();
    bool ok = true;
    for (auto _ : state) ok = account::write_policy_baseline(host, settings).all_writes_ok() && ok;
    if (!ok) state.SkipWithError("a baseline write failed");
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_PolicyBaselineStandins)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
