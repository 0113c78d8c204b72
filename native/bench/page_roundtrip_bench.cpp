// The sync command round trip through the real program: build/bin/velmora-tray
// (its frame, webview, bridge, dispatcher and event loop, nothing stood in
// for) in a stand-in world of its own, its window shown by a second start as
// when someone opens it from the tray. Its page is roundtrip_page/ (the
// development build's page folder), which times back-to-back calls of
// app_get_version through window.__VELMORA__ with the page's clock and hands
// the distribution back through the bridge as an address for the system's
// handler, which the rundll32 stand-in writes down.
//
// The benchmark's time is the median round trip; the counters hold the 90th
// and 99th percentiles, the mean, the share of calls under 1 ms, the mean of
// plain back-to-back calls and the machine's load average over the last
// minute. Goal: median at most 1 ms. Needs a display and a session bus:
//   xvfb-run -a dbus-run-session -- build/bin/velmora-bench --benchmark_filter=PageSyncRoundTrip
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/child.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

namespace {

using namespace velmora;
using velmora::testing::ScopedEnv;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page's figures: the query of the address it had opened.
std::map<std::string, std::string> figures_of(const std::string& opened) {
    std::map<std::string, std::string> out;
    const auto at = opened.find("https://bench.example/roundtrip?");
    if (at == std::string::npos) return out;
    std::string query = opened.substr(opened.find('?', at) + 1);
    query = query.substr(0, query.find('\n'));
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return out;
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Drains one output stream of the program so that it never blocks on it.
std::thread drain(std::unique_ptr<platform::ChildOutput> stream, std::string& into) {
    return std::thread([stream = std::move(stream), &into] {
        char buf[4096];
        for (;;) {
            auto n = stream->read_some(buf, sizeof buf);
            if (!n || *n == 0) return;
            into.append(buf, *n);
        }
    });
}

void BM_PageSyncRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return state.SkipWithError(
            "needs a display and a session bus: xvfb-run -a dbus-run-session -- build/bin/velmora-bench");

    for (auto _ : state) {
        // A world of its own: the stand-ins' state, the data, cache and
        // runtime folders (the single-instance lock and hand-over live in
        // the last), and no way out to the network.
        velmora::testing::TempDir world;
        const fs::path& w = world.path();
        for (const char* d : {"winhost", "local", "cache", "config", "roaming", "run"}) fs::create_directories(w / d);
        fs::permissions(w / "run", fs::perms::owner_all, fs::perm_options::replace);
        ScopedEnv env[] = {
            {"PATH", velmora::testing::path_with_winhost()},
            {"VELMORA_WINHOST_HOME", (w / "winhost").string()},
            {"VELMORA_WINHOST_OPEN", "log"},
            {"XDG_DATA_HOME", (w / "local").string()},
            {"XDG_CACHE_HOME", (w / "cache").string()},
            {"XDG_CONFIG_HOME", (w / "config").string()},
            {"XDG_RUNTIME_DIR", (w / "run").string()},
            {"APPDATA", (w / "roaming").string()},
            {"USERPROFILE", w.string()},
            {"VELMORA_DEV_PAGE_ROOT", VELMORA_ROUNDTRIP_PAGE},
            {"VELMORA_DEV_ENDPOINT", "http://127.0.0.1:9"},
            {"VELMORA_DEV_WEBVIEW_PROXY", "http://127.0.0.1:9"},
        };
        const fs::path log = w / "local" / "Velmora" / "Tray" / "logs" / "tray.log";
        const fs::path opened = w / "winhost" / "opened-urls.log";

        auto child = platform::system_child_spawner().spawn(VELMORA_BIN_DIR "/velmora-tray", {});
        if (!child) return state.SkipWithError(("the program did not start: " + child.error()).c_str());
        std::string out, err;
        std::thread drains[] = {drain((*child)->take_stdout(), out), drain((*child)->take_stderr(), err)};
        auto stop = [&] {
            (void)(*child)->kill(9);
            (void)(*child)->wait();
            for (auto& t : drains) t.join();
        };

        // Shown as from the tray: a second start hands over to the first,
        // which shows its window; the page waits until it is visible.
        const bool loaded = velmora::testing::wait_until([&] {
            return read_file(log).find("page loaded") != std::string::npos;
        });
        if (loaded) (void)platform::make_system_runner()->run(VELMORA_BIN_DIR "/velmora-tray", {});
        const bool done = loaded && velmora::testing::wait_until(
                                        [&] { return read_file(opened).find("bench.example") != std::string::npos; },
                                        std::chrono::minutes(3));
        stop();
        if (!done) {
            std::fprintf(stderr, "--- program output\n%s%s--- tray.log\n%s", out.c_str(), err.c_str(),
                         read_file(log).c_str());
            return state.SkipWithError(loaded ? "the page gave no figures" : "the page did not load");
        }
        auto f = figures_of(read_file(opened));
        if (f.count("error") || !f.count("median"))
            return state.SkipWithError(("the page failed: " + read_file(opened)).c_str());
        const double median = std::stod(f["median"]);
        state.SetIterationTime(median / 1000.0);
        for (const char* k : {"p90", "p99", "mean", "max", "plain_mean"})
            state.counters[std::string(k) + "_ms"] = std::stod(f[k]);
        state.counters["under_1ms"] = std::stod(f["under_1ms"]);
        state.counters["calls"] = std::stod(f["calls"]);
        state.counters["load1"] = load_average();
        std::printf("sync round trip through the page (%s calls, window %s): median %s ms, p90 %s ms, p99 %s ms, "
                    "mean %s ms; under 1 ms: %s; plain back-to-back mean %s ms; load %.2f (goal: median at most 1 ms)\n",
                    f["calls"].c_str(), f["visibility"].c_str(), f["median"].c_str(), f["p90"].c_str(),
                    f["p99"].c_str(), f["mean"].c_str(), f["under_1ms"].c_str(), f["plain_mean"].c_str(),
                    load_average());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_PageSyncRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
