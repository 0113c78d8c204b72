// The update check and install over loopback against the maker simulation's
// download host: real HTTP, a real installer file in a temp folder and, on
// the development host, the real elevation service starting the simulated
// installer (a small script that notes its run).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/elevation.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/maker_sim.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"
#include "updater/update_check.hpp"
#include "updater/update_install.hpp"

namespace velmora::testing {
namespace {

using Event = RecordingTelemetry::Event;
using sim::MakerSim;
using sim::Reply;
using sim::SimRelease;

// Drives the update path end to end: a check fetches the manifest and stores a newer version as
// the pending update, and an install then downloads that version, compares its digest and hands
// the file to an elevation service. A test therefore publishes a release before it installs;
// without a pending update there is nothing to download. The shell and the event sink write into
// one timeline, so their relative order can be asserted, while telemetry is recorded apart. The
// fake elevation returns chosen codes, and the system one really starts the simulated installer.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // The pending update lives outside the fixture and would carry over from one test to the
        // next, so it is cleared both before and after.
        updater::clear_pending_update();
        ASSERT_TRUE(sim.start());
        fake.folders.temp = temp.path();
    }
    void TearDown() override { updater::clear_pending_update(); }

    // The elevation service is a parameter so that a test can pass the fake or the system one; the
    // caller keeps it alive for as long as the context is in use.
    commands::Context context(platform::Elevation& elevation) {
        return commands::Context{platform::Host{fake.runner, fake.folders, fake.env, elevation, fake.credentials},
                                 settings_at(sim.base_url()), runtime, sink, telemetry, shell};
    }
    // Runs a command by name through the full command table and blocks until it answers, which
    // keeps the local context and dispatcher alive for the whole run.
    Result<Json> call(std::string_view name) {
        auto ctx = context(fake.elevation);
        commands::Dispatcher dispatcher(ctx, commands::command_table());
        return dispatch_and_wait(dispatcher, name);
    }
    // Calls the install without the dispatcher. No value means the installer was started; a text
    // is the reason it was not.
    std::optional<std::string> install() {
        auto ctx = context(fake.elevation);
        return updater::install_update(ctx);
    }
    // Publishes a release and makes it the pending update, as a check would.
    void publish(SimRelease release) {
        // The check is the real command, so the pending update is parsed from a served manifest. A
        // failed ASSERT in this helper returns from the helper only, and the calling test carries
        // on.
        sim.set_release(std::move(release));
        auto result = call("updater_check");
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_EQ((*result)["available"], true);
    }
    std::filesystem::path installer() { return temp.path() / "velmora-setup-update.exe"; }
    std::vector<Json> progress_events() {
        std::vector<Json> out;
        // Timeline entries are plain strings, so the event name is cut off and the rest parsed as
        // the JSON payload.
        const std::string prefix = "event update-download-progress ";
        for (const auto& e : timeline.starting(prefix)) out.push_back(Json::parse(e.substr(prefix.size())));
        return out;
    }

    MakerSim sim;
    FakeHost fake;
    TempDir temp;
    // Declared before the shell and the sink, which are constructed from it. The runtime comes
    // last and is destroyed first, so its threads do not outlive what they use.
    Timeline timeline;
    RecordingShell shell{timeline};
    TimelineSink sink{timeline};
    RecordingTelemetry telemetry;
    Runtime runtime{4};
};

// ---- the check ----------------------------------------------------------------

TEST_F(Updater, CommandFindsANewerVersionStoresItAndShowsTheTrayItem) {
    // No release is set here: the simulator serves 0.2.27 by default, one step above the running
    // 0.2.26.
    auto result = call("updater_check");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), R"({"available":true,"current_version":"0.2.26","latest_version":"0.2.27"})");
    ASSERT_TRUE(updater::pending_update());
    EXPECT_EQ(updater::pending_update()->setup_url, sim.base_url() + "/tray/velmora-setup-0.2.27.exe");
    EXPECT_EQ(timeline.entries(),
              (std::vector<std::string>{"item 立即更新到 v0.2.27 enabled", "event update-available \"0.2.27\""}));
    EXPECT_TRUE(telemetry.events.empty());  // the command neither notifies nor records
    // No headers of the program's own.
    auto request = sim.requests_to("/tray/manifest.json").at(0);
    EXPECT_FALSE(request.header("X-Velmora-Client"));
    EXPECT_FALSE(request.header("Authorization"));
}

TEST_F(Updater, CommandWithTheSameOrAnOlderVersionAnnouncesNothing) {
    // Parts are compared as numbers from the left: 0.1.99 is older than 0.2.26 because 1 is less
    // than 2, whatever follows. "beta" is not a version number and counts as not newer, yet it is
    // still returned as latest_version.
    for (const char* version : {"0.2.26", "0.2.25", "0.1.99", "beta"}) {
        SimRelease r;
        r.version = version;
        sim.set_release(r);
        auto result = call("updater_check");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ((*result)["available"], false) << version;
        EXPECT_EQ((*result)["latest_version"], version);
    }
    EXPECT_FALSE(updater::pending_update());
    EXPECT_TRUE(timeline.entries().empty());
}

TEST_F(Updater, CommandRejectsWithTheFetchErrorText) {
    const std::string url = sim.base_url() + "/tray/manifest.json";
    // Only the start of the message is fixed, because the decoder's own detail may follow it, as
    // in the HTML case.
    struct Case {
        Reply reply;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        {{404, R"({"detail":"Not Found"})"}, "status: HTTP status client error (404 Not Found) for url (" + url + ")"},
        {{503, ""}, "status: HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
        // Every standard status carries its phrase (one table serves every client).
        {{402, ""}, "status: HTTP status client error (402 Payment Required) for url (" + url + ")"},
        {{418, ""}, "status: HTTP status client error (418 I'm a teapot) for url (" + url + ")"},
        {{507, ""}, "status: HTTP status server error (507 Insufficient Storage) for url (" + url + ")"},
        {{200, R"({"setup_url":"x"})"}, "json: error decoding response body: missing field `version`"},
        {{200, R"({"version":null})"}, "json: error decoding response body: invalid type: null, expected a string"},
        {{200, R"({"version":"1","version":"2"})"}, "json: error decoding response body: duplicate field `version`"},
        {{200, "<html>down for maintenance</html>", "text/html"}, "json: error decoding response body: "},
    };
    for (const auto& c : cases) {
        // The scripted reply serves a single request, so each round gets its own case and nothing
        // is left over for the next.
        sim.script("GET", "/tray/manifest.json", c.reply, 1);
        auto result = call("updater_check");
        ASSERT_FALSE(result.ok());
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(result.error().rfind(c.expected_start, 0), 0u) << result.error();
    }
    EXPECT_FALSE(updater::pending_update());
    EXPECT_TRUE(timeline.entries().empty());
}

TEST_F(Updater, CommandCannotReachTheHost) {
    sim.stop();
    auto result = call("updater_check");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("http: error sending request for url (" + sim.base_url() + "/tray/manifest.json)", 0),
              0u)
        << result.error();
}

TEST_F(Updater, PeriodicCheckAnnouncesInOrderAndLogs) {
    LogCapture log(updater::LOG_TARGET);
    auto ctx = context(fake.elevation);
    // Runs on the test's own thread, so the log, telemetry and timeline are complete when it
    // returns. The order differs from the command's: here the tray item changes after the event,
    // there before it.
    updater::check_for_update(ctx);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[info] update available: 0.2.26 -> 0.2.27"}));
    EXPECT_EQ(telemetry.events, (std::vector<Event>{{"update_available", "ok", "0.2.26 -> 0.2.27"}}));
    EXPECT_EQ(timeline.entries(),
              (std::vector<std::string>{"notify Velmora 桌面版助手 v0.2.27 可用 | 右键托盘图标 → 立即更新",
                                        "event update-available \"0.2.27\"", "item 立即更新到 v0.2.27 enabled"}));
    EXPECT_EQ(updater::pending_update()->version, "0.2.27");

    // A manifest without setup_url or setup_md5 is still announced and stored.
    SimRelease bare;
    bare.version = "0.3.0";
    bare.with_setup_url = false;
    bare.digest = SimRelease::Digest::Missing;
    sim.set_release(bare);
    updater::check_for_update(ctx);
    // The newer 0.3.0 replaces the stored 0.2.27 as a whole; the two absent fields become empty
    // values, not leftovers of the earlier manifest.
    EXPECT_EQ(updater::pending_update(), (updater::UpdateManifest{"0.3.0", std::nullopt, std::nullopt, "- 修复若干问题"}));
    EXPECT_EQ(telemetry.events.size(), 2u);
}

TEST_F(Updater, PeriodicCheckFailureIsAWarningOnly) {
    // Seeded directly, without a check, to show that neither a failed fetch nor a version that is
    // not newer removes an update stored earlier.
    updater::store_pending_update({"0.2.27", "u", "m", std::nullopt});
    LogCapture log(updater::LOG_TARGET);
    auto ctx = context(fake.elevation);
    sim.script("GET", "/tray/manifest.json", Reply{200, R"({"version":null})"}, 1);
    updater::check_for_update(ctx);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("[warning] manifest fetch failed: json: error decoding response body: ", 0), 0u)
        << log.lines()[0];
    // Not newer: nothing at Info, nothing announced, the stored update stays.
    SimRelease same;
    same.version = "0.2.26";
    // The scripted reply was used up by the first check, so the second one reads this release.
    sim.set_release(same);
    updater::check_for_update(ctx);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(updater::pending_update()->version, "0.2.27");
}

TEST_F(Updater, LoopChecksAfterTheFirstWaitAndThenAgainAndAgain) {
    // The loop runs for the life of its runtime; this one ends before the
    // context the loop holds does.
    std::optional<Runtime> loop_runtime(std::in_place, 2);
    // Bound to the local runtime and not the fixture's, which would still be running the loop
    // after this context had gone out of scope.
    commands::Context ctx{platform::Host{fake.runner, fake.folders, fake.env, fake.elevation, fake.credentials},
                          settings_at(sim.base_url()), *loop_runtime, sink, telemetry, shell};
    updater::update_check_loop(ctx, {std::chrono::milliseconds(20), std::chrono::milliseconds(30)});
    EXPECT_TRUE(sim.requests_to("/tray/manifest.json").empty());  // returns at once, nothing fetched yet
    ASSERT_TRUE(wait_until([&] { return sim.requests_to("/tray/manifest.json").size() >= 3; }));
    // A newer version is announced again at every check.
    loop_runtime.reset();
    const auto notes = timeline.starting("notify Velmora 桌面版助手 v0.2.27 可用");
    // Three requests guarantee only two announcements: the simulator sees the third request before
    // the loop has its answer, and the runtime may end in between.
    EXPECT_GE(notes.size(), 2u);
}

// ---- the install ---------------------------------------------------------------

TEST_F(Updater, InstallDownloadsVerifiesAndStartsTheInstallerElevated) {
    WinhostEnv winhost;  // the simulated installer notes its run in this home
    SimRelease r;
    // Small, delayed chunks spread the download out so that progress is reported while it runs.
    r.chunk = 512;
    r.chunk_delay = std::chrono::milliseconds(2);
    publish(r);
    // Drops the entries made by the check in publish, so the timeline starts with the install.
    timeline.clear();
    auto elevation = platform::make_system_elevation();
    auto ctx = context(*elevation);

    EXPECT_EQ(updater::install_update(ctx), std::nullopt);

    const std::string installer_bytes = sim.release().installer;
    EXPECT_EQ(read_text(installer()), installer_bytes);  // left in place
    EXPECT_EQ(telemetry.events, (std::vector<Event>{{"update_install_started", "ok", "0.2.27"},
                                                    {"update_install", "spawned", "0.2.27"}}));
    // Titles, window, events and notifications, in order (progress steps aside).
    std::vector<std::string> main_road;
    // How many progress steps appear depends on how the data arrives, so they are left out of the
    // exact comparison and checked by the loop further down.
    for (const auto& e : timeline.entries())
        if (e.find("下载中 ") == std::string::npos && e.find("update-download-progress") == std::string::npos)
            main_road.push_back(e);
    ASSERT_FALSE(main_road.empty());
    main_road.erase(main_road.begin());  // the question, checked in the unit tests
    EXPECT_EQ(main_road, (std::vector<std::string>{
                             "item 准备下载 v0.2.27... enabled",
                             "window",
                             "event update-download-start {\"version\":\"0.2.27\"}",
                             "notify 正在下载 v0.2.27 | 可右键托盘图标查看进度，下载完成后会自动弹出安装窗口",
                             "item 校验中 (v0.2.27)... enabled",
                             "event update-download-done {\"version\":\"0.2.27\"}",
                             "notify 下载完成 v0.2.27 | 即将弹出 Windows 授权窗口和安装界面",
                             "item 启动安装包 (v0.2.27)... enabled",
                         }));
    // Each progress event follows its tray title.
    const auto entries = timeline.entries();
    // Looking back one entry is valid because the question and the first tray titles come before
    // any progress event. The pairing shows that title and event carry the same percentage.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].find("update-download-progress") == std::string::npos) continue;
        const auto p = Json::parse(entries[i].substr(entries[i].find('{')));
        EXPECT_EQ(entries[i - 1], "item 下载中 " + std::to_string(p["percent"].get<int>()) + "% (v0.2.27) enabled");
    }

    // The installer ran, marked as elevated.
    const auto runs = winhost.home.path() / "installer-runs.log";
    // The installer is a separate process that may still be running when the install returns, so
    // its log is polled instead of read once.
    EXPECT_TRUE(wait_until([&] { return read_text(runs) == "installed 0.2.27 elevated=1\n"; })) << read_text(runs);
    EXPECT_EQ(sim.requests_to("/tray/velmora-setup-0.2.27.exe").size(), 1u);
}

TEST_F(Updater, ProgressEventsRiseInStepsOfFiveAndEndAt100) {
    SimRelease r;
    // With 1000 bytes the percentage is the byte count divided by 10, rounded down. Read in chunks
    // of 30, byte 60 gives 6, the first value at least 5 above 0; the next must be 11 or more,
    // which byte 120 reaches with 12.
    r.installer = std::string(1000, 'x');
    r.chunk = 30;
    r.chunk_delay = std::chrono::milliseconds(1);
    publish(r);
    EXPECT_EQ(install(), "启动安装包失败: ShellExecuteW 失败 (code=5, 用户取消了管理员授权)");  // the fake declines

    const auto events = progress_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (Json{{"downloaded", 0}, {"total", 1000}, {"percent", 0}}));
    EXPECT_EQ(events.back(), (Json{{"downloaded", 1000}, {"total", 1000}, {"percent", 100}}));
    for (std::size_t i = 1; i < events.size(); ++i) {
        const auto before = events[i - 1]["percent"].get<std::uint64_t>(), now = events[i]["percent"].get<std::uint64_t>();
        // The final 100 is exempt from the step of five, since the last sent value may be closer
        // to the end than that, for example 96.
        EXPECT_TRUE(now == 100 || now >= before + 5) << before << " -> " << now;
        EXPECT_EQ(now, events[i]["downloaded"].get<std::uint64_t>() * 100 / 1000);
    }
}

TEST_F(Updater, WithoutAContentLengthOnlyTheFirstProgressIsSent) {
    SimRelease r;
    r.chunk = 100;
    // Without a length there is no total to divide by, so one event with zeros announces the
    // download and no percentages follow.
    r.content_length = false;
    publish(r);
    // ShellExecuteW signals success with a value above 32, so 42 makes the fake report a started
    // installer.
    fake.elevation.open_code = 42;
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(progress_events(), (std::vector<Json>{Json{{"downloaded", 0}, {"total", 0}, {"percent", 0}}}));
    EXPECT_EQ(timeline.starting("item 下载中").size(), 1u);
    EXPECT_EQ(read_text(installer()), sim.release().installer);
    EXPECT_EQ(fake.elevation.opened, (std::vector<std::filesystem::path>{installer()}));
}

// Large enough for the file to be handed to the disk in several steps while
// it is written, over an older and longer file.
TEST_F(Updater, ALargeInstallerArrivesWholeOverALongerOldFile) {
    SimRelease r;
    // This is 20,983,865 bytes, while the old file written below has 22,020,096. If the old file
    // were overwritten without being truncated, about a megabyte of it would remain at the end and
    // the digest would not match.
    r.installer.resize((20u << 20) + 12345);
    std::uint32_t x = 2463534242u;
    // A fixed seed gives the same bytes on each run, and their irregular pattern makes a lost,
    // repeated or swapped block show up in the comparison.
    for (auto& c : r.installer) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // One byte more than 65,536, so chunk ends drift against buffers whose size is a power of two.
    r.chunk = 65537;
    publish(r);
    // The temporary stream is closed at the end of this statement, so the old file is complete on
    // disk before the install begins.
    std::ofstream(installer(), std::ios::binary) << std::string((21u << 20), 'o');
    fake.elevation.open_code = 42;
    EXPECT_EQ(install(), std::nullopt);  // the digest matched and the installer was started
    EXPECT_EQ(read_text(installer()), sim.release().installer);
    EXPECT_EQ(progress_events().back(), (Json{{"downloaded", r.installer.size()}, {"total", r.installer.size()}, {"percent", 100}}));
}

TEST_F(Updater, AnUpperCaseDigestThatMatchesStartsTheInstaller) {
    SimRelease r;
    r.digest = SimRelease::Digest::UpperCase;
    publish(r);
    // The lowest value that still means success; together with code 31 in a later test it encloses
    // the limit.
    fake.elevation.open_code = 33;
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(telemetry.events.back(), (Event{"update_install", "spawned", "0.2.27"}));
}

TEST_F(Updater, ADigestMismatchRefusesToStartAndKeepsTheFile) {
    SimRelease r;
    r.digest = SimRelease::Digest::Wrong;
    publish(r);
    // Kept for the expected telemetry detail, which lists the digest computed from the download
    // first and the manifest's second.
    const std::string manifest_md5 = updater::pending_update()->setup_md5.value();
    EXPECT_EQ(install(), "下载文件校验失败（md5 不匹配）。请手动前往 " + sim.base_url() + " 下载。");
    EXPECT_EQ(telemetry.events.back(),
              (Event{"update_install", "md5_mismatch", sim::sim_md5(sim.release().installer) + " vs " + manifest_md5}));
    EXPECT_TRUE(fake.elevation.opened.empty());
    EXPECT_TRUE(std::filesystem::exists(installer()));
    // Verification comes after the notice that the download is done. A mismatch adds no
    // notification and leaves the title at the checking step; the reason travels only in the
    // returned text, which the caller has to show.
    EXPECT_EQ(timeline.entries().back(), "notify 下载完成 v0.2.27 | 即将弹出 Windows 授权窗口和安装界面");
    EXPECT_EQ(timeline.starting("item ").back(), "item 校验中 (v0.2.27)... enabled");
}

TEST_F(Updater, WithoutSetupMd5TheInstallerIsNeverStarted) {
    SimRelease r;
    r.digest = SimRelease::Digest::Missing;
    publish(r);
    // The fake would accept a start, so an install that skipped the missing digest would return no
    // text and fail the assertion below.
    fake.elevation.open_code = 42;
    const auto message = install();
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("setup_md5"), std::string::npos) << *message;
    EXPECT_NE(message->find("请手动前往 " + sim.base_url() + " 下载。"), std::string::npos) << *message;
    EXPECT_EQ(telemetry.events.back(), (Event{"update_install", "md5_missing", std::nullopt}));
    EXPECT_TRUE(fake.elevation.opened.empty());
}

TEST_F(Updater, ADeclinedPromptIsALaunchFailureWithCode5) {
    WinhostEnv winhost;
    // Makes the simulated authorization prompt refuse, so the system elevation service itself
    // reports code 5 and not a value set in the fake.
    ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");
    publish(SimRelease{});
    auto elevation = platform::make_system_elevation();
    auto ctx = context(*elevation);
    EXPECT_EQ(updater::install_update(ctx), "启动安装包失败: ShellExecuteW 失败 (code=5, 用户取消了管理员授权)");
    EXPECT_EQ(telemetry.events.back(),
              (Event{"update_install", "spawn_fail", "ShellExecuteW 失败 (code=5, 用户取消了管理员授权)"}));
    EXPECT_EQ(timeline.starting("item ").back(), "item 立即更新到 v0.2.27（重试） enabled");
    // A declined prompt starts nothing, so there is nothing to wait for.
    EXPECT_FALSE(std::filesystem::exists(winhost.home.path() / "installer-runs.log"));
}

TEST_F(Updater, OtherShellCodesNameTheirReason) {
    // One publish serves both rounds: a failed launch keeps the pending update, which is what lets
    // the user try again.
    publish(SimRelease{});
    for (const auto& [code, text] : std::vector<std::pair<std::intptr_t, std::string>>{
             {2, "ShellExecuteW 失败 (code=2, 找不到安装包文件)"}, {31, "ShellExecuteW 失败 (code=31, 未知错误)"}}) {
        // Code 2 has a text of its own, while 31 stands for the codes that fall through to the
        // general "unknown error" wording.
        fake.elevation.open_code = code;
        EXPECT_EQ(install(), "启动安装包失败: " + text);
    }
}

TEST_F(Updater, AMissingInstallerIsADownloadFailure) {
    SimRelease r;
    r.installer_status = 404;
    publish(r);
    const std::string url = sim.base_url() + "/tray/velmora-setup-0.2.27.exe";
    const std::string e = "status: HTTP status client error (404 Not Found) for url (" + url + ")";
    EXPECT_EQ(install(), "下载失败: " + e);
    EXPECT_EQ(telemetry.events.back(), (Event{"update_install", "download_fail", e}));
    EXPECT_EQ(timeline.starting("item ").back(), "item 立即更新到 v0.2.27（重试） enabled");
    EXPECT_EQ(timeline.entries().back(), "notify 下载失败 | v0.2.27 下载失败：" + e);
    // The status is checked before the first progress event and before the file is created, so a
    // 404 leaves neither behind.
    EXPECT_TRUE(progress_events().empty());
    EXPECT_FALSE(std::filesystem::exists(installer()));
}

TEST_F(Updater, AnUnwritableTempFolderIsADownloadFailure) {
    publish(SimRelease{});
    // Changed only after the check, so the failure belongs to the install. The system's own reason
    // follows the path in the message and is not compared.
    fake.folders.temp = temp.path() / "missing";
    const auto message = install();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("下载失败: create " + (temp.path() / "missing" / "velmora-setup-update.exe").string() + ": ", 0),
              0u)
        << *message;
}

TEST_F(Updater, TheTrayTaskLogsAndShowsAFailure) {
    SimRelease r;
    r.digest = SimRelease::Digest::Wrong;
    publish(r);
    LogCapture log("velmora_tray");
    auto ctx = context(fake.elevation);
    // The tray entry point has no caller to return a text to, so it logs the failure as a warning
    // and shows it in a message box with the download address.
    updater::tray_update_now(ctx);
    const std::string m = "下载文件校验失败（md5 不匹配）。请手动前往 " + sim.base_url() + " 下载。";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[warning] Update install failed: " + m}));
    EXPECT_EQ(timeline.entries().back(),
              "box 更新失败：" + m + "\n\n你也可以前往 " + sim.base_url() + " 手动下载新版安装包。");
}

TEST_F(Updater, TheInstallCommandResolvesWithTheTextOrNull) {
    // A text answer is still a successful result: the page has to tell null, meaning started, from
    // a string, meaning not started, and cannot rely on ok().
    auto none = call("updater_install");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, Json("当前已是最新版本"));
    publish(SimRelease{});
    fake.elevation.open_code = 42;
    auto started = call("updater_install");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, Json(nullptr));
}

TEST_F(Updater, ASecondInstallWhileOneRunsIsRefused) {
    publish(SimRelease{});
    fake.elevation.open_code = 42;
    // The first run's download stays unanswered until the second was asked.
    sim.hold_installer(true);
    auto first = std::async(std::launch::async, [this] { return install(); });
    // The first install counts as running only once its download request has arrived; asking
    // earlier could let the second one get in first.
    const bool downloading = sim.wait_for_request("/tray/velmora-setup-0.2.27.exe", GENEROUS_DEADLINE).has_value();
    // Asked on a thread of its own, so that a second run that went on to
    // download too would be seen, not wait for the hold for ever.
    auto second = std::async(std::launch::async, [this] { return install(); });
    const bool answered = downloading && second.wait_for(GENEROUS_DEADLINE) == std::future_status::ready;
    // The hold is lifted before any ASSERT can leave the test. A future from std::async waits for
    // its thread when destroyed, so an early return with the download still held would hang.
    sim.hold_installer(false);
    ASSERT_TRUE(downloading) << "the first run did not start its download";
    ASSERT_TRUE(answered) << "the second run did not return while the first one ran";
    EXPECT_EQ(second.get(), "v0.2.27 的升级已在进行中，请等待当前升级完成。");
    EXPECT_EQ(first.get(), std::nullopt);
    // The refused run must not have touched the file that the first one was still writing.
    EXPECT_EQ(read_text(installer()), sim.release().installer);
}

}  // namespace
}  // namespace velmora::testing
