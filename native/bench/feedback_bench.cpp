// The feedback archive (diag.zip) built by the real builder from real files
// in a temp folder: a 2 MiB log (the most of one log that is sent) and a
// small one. The reg and powershell answers come from a scripted runner, so
// the figure is the archive's own work, not the start of child processes.
// Run build/bin/velmora-bench --benchmark_filter=Feedback.
#include <benchmark/benchmark.h>

#include <fstream>

#include "feedback/feedback.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Log lines as the program writes them, with some variety so that Deflate
// has about as much to do as with a real log.
std::string log_text(std::size_t size) {
    static const char* messages[] = {
        "[INFO] velmora_tray: catalogue refreshed, 3 plugins, 1 recommended",
        "[DEBUG] velmora_tray::account: GET /api/v1/users/me -> 200 in 84 ms",
        "[WARN] velmora_tray::feishu: bridge restarted after exit code 1",
        "[INFO] velmora_tray::telemetry: 12 events sent",
        "[ERROR] velmora_tray::updater: fetch: error sending request for url (https://download.example/tray/manifest.json)",
    };
    std::string text;
    text.reserve(size + 256);
    for (std::uint64_t i = 0; text.size() < size; ++i) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2026-01-%02u %02u:%02u:%02u.%03u ", static_cast<unsigned>(1 + i / 86400 % 28),
                      static_cast<unsigned>(i / 3600 % 24), static_cast<unsigned>(i / 60 % 60),
                      static_cast<unsigned>(i % 60), static_cast<unsigned>(i * 37 % 1000));
        text += stamp;
        text += messages[(i * 7 + i / 3) % 5];
        text += " id=" + std::to_string(i * 2654435761u % 1000003) + "\n";
    }
    text.resize(size);
    return text;
}

void BM_FeedbackArchive2MiBLog(benchmark::State& state) {
    testing::TempDir data;
    testing::FakeHost fake;
    fake.folders.app_data = data.path();
    const fs::path logs = data.path() / "Velmora" / "Tray" / "logs";
    fs::create_directories(logs);
    const std::string big = log_text(feedback::LOG_TAIL_LIMIT);
    std::ofstream(logs / "tray.log", std::ios::binary) << big;
    std::ofstream(logs / "bridge.log", std::ios::binary) << log_text(20 * 1024);
    fake.runner.answer = [](const testing::Call& c) -> Result<platform::ProcessOutput> {
        if (c.program == "reg")
            return testing::exited(0,
                                   "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\r\n"
                                   "    inferenceGatewayBaseUrl    REG_SZ    https://gateway.example\r\n"
                                   "    inferenceGatewayApiKey    REG_SZ    sk-vel-1001-4f9a2c0011aa\r\n\r\n");
        if (c.program == "powershell")
            return testing::exited(0, "\r\nOsName : Microsoft Windows 11 Pro\r\nOsVersion : 10.0.22631\r\n");
        return err("program not found: " + c.program);
    };
    const auto host = fake.host();
    std::size_t zip_bytes = 0;
    for (auto _ : state) {
        auto zip = feedback::build_diag_zip(host, std::chrono::system_clock::now());
        if (!zip) state.SkipWithError(zip.error().c_str());
        zip_bytes = zip->size();
        benchmark::DoNotOptimize(zip);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(big.size()));
    state.counters["zip_bytes"] = static_cast<double>(zip_bytes);
}
BENCHMARK(BM_FeedbackArchive2MiBLog)->Unit(benchmark::kMillisecond);

}  // namespace
