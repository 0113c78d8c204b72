// The plugin store's catalogue join at the size of a large catalogue: the
// maker simulation serves N plugins over loopback; the installed plugins
// (version.json, .claude-plugin/plugin.json, folders without a version, no
// folder) and the dismissals are real files in temp folders. The fetch of the
// same catalogue through the HTTP client alone is measured beside it, so the
// join's own share shows. Run build/bin/velmora-bench --benchmark_filter=Catalogue.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench_support.hpp"
#include "common/http.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/refresh.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct CatalogueScene {
    testing::TempDir winhost_home, data;
    sim::MakerSim sim;
    testing::FakeHost fake;
    bench::NullSink sink;
    bench::NullShell shell;
    bench::NullTelemetry telemetry;
    Runtime runtime{1};
    std::optional<commands::Context> ctx;

    explicit CatalogueScene(std::size_t plugins) {
        sim.clear_plugins();
        const fs::path org = winhost_home.path() / "Program Files" / "Claude" / "org-plugins";
        Json dismissed = Json::array();
        for (std::size_t i = 0; i < plugins; ++i) {
            sim::SimPlugin p;
            p.name = "plugin-" + std::to_string(i);
            p.version = "1." + std::to_string(i % 7) + ".0";
            if (i % 2 == 0) p.display_name = "插件 " + std::to_string(i);
            p.description = "Drafts, edits and formats documents in your team's style; plugin number " +
                            std::to_string(i) + " of the benchmark catalogue.";
            p.auto_install = i % 10 == 0;
            sim.add_plugin(std::move(p));
            const fs::path folder = org / ("plugin-" + std::to_string(i));
            switch (i % 4) {
                case 0: write(folder / "version.json", R"({"version":"1.0.0"})"); break;
                case 1: write(folder / ".claude-plugin" / "plugin.json", R"({"name":"x","version":"0.9.0"})"); break;
                case 2: fs::create_directories(folder); break;  // a folder without a version
                default: break;                                 // not installed
            }
            if (i % 10 == 3) dismissed.push_back("plugin-" + std::to_string(i));
        }
        fake.env.vars["VELMORA_WINHOST_HOME"] = winhost_home.path().string();
        fake.folders.app_data = data.path();
        fake.folders.temp = data.path();
        write(data.path() / "Velmora" / "Tray" / "dismissed.json", manifest::pretty(dismissed));
        if (!sim.start()) throw std::runtime_error("the simulation could not listen");
        ctx.emplace(commands::Context{fake.host(), settings_at(sim.base_url()), runtime, sink, telemetry, shell});
    }
};

// The catalogue document alone, fetched the way the store fetches it.
void BM_CatalogueFetchOnly(benchmark::State& state) {
    CatalogueScene scene(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto client = http::Client::build({std::chrono::seconds(10), std::chrono::milliseconds(0), http::Proxy::System});
        auto response = client->send(http::Request("GET", scene.ctx->settings.catalogue_url));
        if (!response || response->status != 200) state.SkipWithError("the catalogue fetch failed");
        bytes = response->body.size();
        benchmark::DoNotOptimize(response);
    }
    state.counters["catalogue_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CatalogueFetchOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

// Page command list_plugins: fetch, parse, join with the folders and
// dismissals, and the snapshot as the page receives it.
void BM_CatalogueList(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    CatalogueScene scene(n);
    const commands::Args args(Json::object());
    for (auto _ : state) {
        auto listed = manifest::list_plugins(*scene.ctx, args);
        if (!listed || (*listed)["plugins"].size() != n) state.SkipWithError("the list is not whole");
        benchmark::DoNotOptimize(listed);
    }
    state.counters["plugins"] = static_cast<double>(n);
}
BENCHMARK(BM_CatalogueList)->Arg(1000)->Unit(benchmark::kMillisecond);

// The background refresh: the join, then the cache and last-seen files
// written, the recommendation and the page event.
void BM_CatalogueRefresh(benchmark::State& state) {
    CatalogueScene scene(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto refreshed = manifest::refresh_plugin_catalogue(*scene.ctx);
        if (!refreshed) state.SkipWithError(refreshed.error().c_str());
    }
}
BENCHMARK(BM_CatalogueRefresh)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
