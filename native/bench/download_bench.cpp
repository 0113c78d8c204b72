// The update installer streamed to disk by the real download step, against a
// plain libcurl download of the same file from the same loopback server
// (curl's own file writer, the file on the same disk), the two run in turn
// within each iteration so that both see the same load on the machine.
//
// Arguments: the installer's size in MiB, and whether the plain download
// also hands its file to the disk at the end (fsync) as the real step must
// before the installer is checked and run: sync:1 compares equal work,
// sync:0 shows what the durable write costs on top of a bare download.
//
// Figures: the real step's time (the benchmark's time), both speeds, their
// ratio (plain time / real time: 1.0 is as fast as plain libcurl) and each
// download's peak resident-set growth. Each download starts on a disk with
// nothing left to write back. Run build/bin/velmora-bench --benchmark_filter=InstallerDownload.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench_support.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"
#include "updater/update_install.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The plain download: libcurl's defaults, its default writer (fwrite).
bool plain_download(const std::string& url, const fs::path& target, bool sync) {
    FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return false;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    bool ok = rc == CURLE_OK && status == 200 && std::fflush(f) == 0;
    if (sync) ok = ::fsync(::fileno(f)) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

// Writes back whatever is waiting for the disk the files are on.
void settle_disk(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

struct Sample {
    double seconds = 0;
    std::uint64_t rss_growth_kib = 0;
    bool ok = false;
};

template <class F>
Sample measure(const fs::path& folder, const fs::path& target, F&& download) {
    std::error_code ec;
    fs::remove(target, ec);
    settle_disk(folder);
    Sample s;
    const bool peak = bench::reset_peak_rss();
    const std::uint64_t before = bench::proc_status_kib("VmRSS");
    const auto start = Clock::now();
    s.ok = download();
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t high = peak ? bench::proc_status_kib("VmHWM") : bench::proc_status_kib("VmRSS");
    s.rss_growth_kib = high > before ? high - before : 0;
    return s;
}

std::string installer_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

void BM_InstallerDownload(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    const bool plain_sync = state.range(1) != 0;
    sim::MakerSim sim;
    sim::SimRelease release;
    release.installer = installer_bytes(size);
    sim.set_release(std::move(release));
    if (!sim.start()) return state.SkipWithError("the simulation could not listen");
    const std::string url = sim.base_url() + sim.installer_path();

    testing::TempDir temp;
    testing::FakeHost fake;
    bench::NullSink sink;
    bench::NullShell shell;
    bench::NullTelemetry telemetry;
    Runtime runtime(1);
    commands::Context ctx{fake.host(), settings_at(sim.base_url()), runtime, sink, telemetry, shell};
    const fs::path ours_file = temp.path() / updater::INSTALLER_FILE_NAME;
    const fs::path plain_file = temp.path() / "plain-download.exe";

    auto ours = [&] { return static_cast<bool>(updater::download_installer(ctx, url, "9.9.9", ours_file)); };
    auto plain = [&] { return plain_download(url, plain_file, plain_sync); };
    // Once each before the figures: connections, threads and libraries warmed up.
    if (!measure(temp.path(), plain_file, plain).ok || !measure(temp.path(), ours_file, ours).ok)
        return state.SkipWithError("a download failed");
    if (fs::file_size(ours_file) != size) return state.SkipWithError("the installer arrived incomplete");

    double ours_total = 0, plain_total = 0;
    std::uint64_t ours_rss = 0, plain_rss = 0;
    bool plain_first = true;
    for (auto _ : state) {
        Sample a, b;
        if (plain_first) {
            b = measure(temp.path(), plain_file, plain);
            a = measure(temp.path(), ours_file, ours);
        } else {
            a = measure(temp.path(), ours_file, ours);
            b = measure(temp.path(), plain_file, plain);
        }
        plain_first = !plain_first;
        if (!a.ok || !b.ok) return state.SkipWithError("a download failed");
        state.SetIterationTime(a.seconds);
        ours_total += a.seconds;
        plain_total += b.seconds;
        ours_rss = std::max(ours_rss, a.rss_growth_kib);
        plain_rss = std::max(plain_rss, b.rss_growth_kib);
    }
    const double mib = static_cast<double>(size) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["velmora_MiBps"] = mib / ours_total;
    state.counters["curl_MiBps"] = mib / plain_total;
    state.counters["speed_ratio"] = plain_total / ours_total;
    state.counters["velmora_rss_growth_KiB"] = static_cast<double>(ours_rss);
    state.counters["curl_rss_growth_KiB"] = static_cast<double>(plain_rss);
}
BENCHMARK(BM_InstallerDownload)
    ->ArgNames({"MiB", "sync"})
    ->Args({256, 1})
    ->Args({256, 0})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
