// The update rules that need no network: version comparison, the manifest
// record, the progress rule, the pending slot and the install's early exits.
#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "updater/update_check.hpp"
#include "updater/update_install.hpp"

namespace velmora::testing {
namespace {

using updater::UpdateManifest;

// The text is split at the dots and each part gives the number it starts with, or 0 if it starts
// with no digit. So 0rc1 gives 0, v1 gives 0 because the letter comes first, and the empty part in
// 1..2 gives 0 as well. Even an empty text yields one part, so the list is never empty. A number
// above 4294967295 does not fit into 32 bits and becomes 0 instead of wrapping around.
TEST(VersionParts, EveryPartYieldsItsLeadingDigits) {
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
        {"0.2.26", {0, 2, 26}},
        {"1.2.3-beta", {1, 2, 3}},
        {"v1.2", {0, 2}},
        {"2.0.0rc1", {2, 0, 0}},
        {"1..2", {1, 0, 2}},
        {"", {0}},
        {"1.", {1, 0}},
        {"abc", {0}},
        {"4294967295", {4294967295u}},
        {"4294967296.1", {0, 1}},       // overflow gives 0
        {"99999999999999999999", {0}},  // far beyond 64 bits too
        {"007.08", {7, 8}},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(updater::parse_version_parts(text), parts) << text;
}

TEST(VersionComparison, NewerOnlyWhenTheListComparesGreater) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{
             {"0.2.26", "0.2.26", false},
             {"0.2.26.0", "0.2.26", true},  // a longer list with the other as prefix
             {"0.2.26", "0.2.26.0", false},
             {"0.2.27", "0.2.26", true},
             {"0.2.25", "0.2.26", false},
             {"0.1.99", "0.2.26", false},
             {"0.10.0", "0.9.99", true},  // numbers, not text
             {"v0.3.0", "0.2.26", true},  // [0, 3, 0]
             {"beta", "0.2.26", false},   // [0]
             {"1", "0.2.26", true},
             {"0.2.26-hotfix", "0.2.26", false},
         })
        EXPECT_EQ(updater::is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(ManifestRecord, ReadsByTheStrictRules) {
    // An unknown key is skipped and a null in an optional field reads as no value. The checksum
    // keeps its upper case; reading does not normalise it.
    auto full = json::read_text<UpdateManifest>(
        R"({"version":"0.2.27","setup_url":"https://dl/x.exe","setup_md5":"AB","changelog":null,"extra":1})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, (UpdateManifest{"0.2.27", "https://dl/x.exe", "AB", std::nullopt}));

    // A record may also come as an array, whose places follow the field order: version, setup_url,
    // setup_md5, changelog.
    auto array = json::read_text<UpdateManifest>(R"(["0.3.0", null, "cd", "notes"])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(*array, (UpdateManifest{"0.3.0", std::nullopt, "cd", "notes"}));

    // The version is the one required field, so null is refused here although the optional fields
    // accept it. A repeated key is an error too; neither of the two values wins.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"setup_url":"u"})", "missing field `version`"},
        {R"({"version":null})", "invalid type: null, expected a string"},
        {R"({"version":"1","version":"2"})", "duplicate field `version`"},
        {R"({"version":27})", "expected a string"},
    };
    for (const auto& [text, message] : refused) {
        auto r = json::read_text<UpdateManifest>(text);
        ASSERT_FALSE(r.ok()) << text;
        // Only a part of the message is compared, so the reader may add more around it, such as a
        // position.
        EXPECT_NE(r.error().find(message), std::string::npos) << r.error();
    }
}

TEST(PendingUpdate, HoldsACopyOfTheLastStoredManifest) {
    // The slot belongs to the whole process, not to a test, so it is emptied before the checks and
    // again at the end.
    updater::clear_pending_update();
    EXPECT_FALSE(updater::pending_update());
    UpdateManifest first{"0.2.27", "u1", "m1", std::nullopt};
    updater::store_pending_update(first);
    first.version = "changed after storing";
    EXPECT_EQ(updater::pending_update()->version, "0.2.27");
    updater::store_pending_update(UpdateManifest{"0.2.28", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(updater::pending_update()->version, "0.2.28");
    EXPECT_EQ(updater::pending_update()->version, "0.2.28");  // reading leaves it in place
    updater::clear_pending_update();
}

// A report is due once the percentage, rounded down, is at least 5 points above the last one
// reported. After 30 bytes it is 3, so nothing is sent; after 60 it is 6, the first report; 90
// gives 9, only 3 points more, and 120 gives 12. After 96 the rule alone would stay silent, since
// 100 is only 4 points higher: the last report comes from reaching the total.
TEST(DownloadProgressRule, ReportsAtFivePointStepsAndAtTheEnd) {
    // 1000 bytes in pieces of 30.
    updater::ProgressTracker tracker(1000);
    EXPECT_EQ(json::write(tracker.start()), (Json{{"downloaded", 0}, {"total", 1000}, {"percent", 0}}));
    std::vector<std::uint64_t> percents, downloaded;
    std::uint64_t left = 1000;
    while (left > 0) {
        // 33 pieces of 30 make 990 bytes, so the last piece is only 10 bytes long.
        const std::uint64_t n = std::min<std::uint64_t>(30, left);
        left -= n;
        if (auto r = tracker.add(n)) {
            percents.push_back(r->percent);
            downloaded.push_back(r->downloaded);
        }
    }
    EXPECT_EQ(percents, (std::vector<std::uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 96, 100}));
    EXPECT_EQ(downloaded.front(), 60u);
    EXPECT_EQ(downloaded.back(), 1000u);
}

// A total of 0 stands for an unknown size, from which no percentage can be worked out. The opening
// record is still sent with zeros, and the pieces after it report nothing.
TEST(DownloadProgressRule, WithoutATotalNothingAfterTheFirst) {
    updater::ProgressTracker tracker(0);
    EXPECT_EQ(json::write(tracker.start()), (Json{{"downloaded", 0}, {"total", 0}, {"percent", 0}}));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(tracker.add(100));
}

// The install's exits before any download.
struct InstallEarly : ::testing::Test {
    // A manifest left by another test would change which exit is taken, so the slot is emptied
    // first. The temporary folder is redirected so that the installer's path lies in a folder of
    // this test.
    void SetUp() override {
        updater::clear_pending_update();
        fake.folders.temp = temp.path();
    }
    void TearDown() override { updater::clear_pending_update(); }
    // The shell and the sink write to the same timeline, which puts questions and page events into
    // one order. It must be declared before both, as ctx must come after all it is built from.
    FakeHost fake;
    TempDir temp;
    Timeline timeline;
    RecordingShell shell{timeline};
    TimelineSink sink{timeline};
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    Settings settings = settings_at("http://127.0.0.1:9");  // nothing listens there
    commands::Context ctx{fake.host(), settings, runtime, sink, telemetry, shell};
};

// The returned text is the message for the user. An empty slot ends the install before a question
// or a telemetry record.
TEST_F(InstallEarly, NothingPendingMeansUpToDate) {
    EXPECT_EQ(updater::install_update(ctx), "当前已是最新版本");
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_TRUE(telemetry.events.empty());
}

// The missing address is noticed before the question, so the user is not asked to agree to an
// install that cannot start. The website in the message comes from the settings.
TEST_F(InstallEarly, WithoutSetupUrlTheUserIsSentToTheWebsite) {
    updater::store_pending_update({"0.2.27", std::nullopt, "00", std::nullopt});
    EXPECT_EQ(updater::install_update(ctx),
              "v0.2.27 升级所需的 setup_url 缺失。请前往 http://127.0.0.1:9 手动下载新版。");
    EXPECT_TRUE(timeline.entries().empty());  // no question asked
    EXPECT_TRUE(telemetry.events.empty());
}

TEST_F(InstallEarly, DecliningTheQuestionDoesNothingButRecordIt) {
    updater::store_pending_update({"0.2.27", "http://127.0.0.1:9/x.exe", "00", std::nullopt});
    // Stands for a click on No in the confirmation.
    shell.answer = false;
    EXPECT_EQ(updater::install_update(ctx), std::nullopt);
    // The question is the only entry, so no progress event reached the page. No text is returned
    // either, because the user made this choice and needs no message about it.
    EXPECT_EQ(timeline.entries(),
              (std::vector<std::string>{"ask Velmora 桌面版助手 v0.2.27 | 发现新版本 v0.2.27，是否立即升级？\n\n"
                                        "点击「是」后将依次：\n  1. 自动下载安装包\n"
                                        "  2. 弹出 Windows 授权窗口（请允许）\n  3. 自动安装并重启"}));
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"update_install", "user_cancelled", "0.2.27"}}));
    EXPECT_FALSE(std::filesystem::exists(updater::installer_path(ctx.host)));
    EXPECT_TRUE(updater::pending_update());  // still there for the next click
}

// Without a window nobody can agree, so the question counts as answered with no and the install
// ends as in the test above.
TEST_F(InstallEarly, TheDevelopmentHarnessWithoutAFaceCountsAsDeclined) {
    updater::store_pending_update({"0.2.27", "http://127.0.0.1:9/x.exe", "00", std::nullopt});
    commands::Context faceless{fake.host(), settings, runtime, sink, telemetry, commands::no_shell()};
    EXPECT_EQ(updater::install_update(faceless), std::nullopt);
    EXPECT_EQ(telemetry.events.back().status, "user_cancelled");
}

// The error's own text is kept whole, and the address after it is taken from the settings passed
// in, not fixed in the message.
TEST(TrayUpdateFailure, TheMessageBoxPointsToTheWebsite) {
    EXPECT_EQ(updater::tray_failure_text("下载失败: boom", settings_at("https://velmora.example")),
              "更新失败：下载失败: boom\n\n你也可以前往 https://velmora.example 手动下载新版安装包。");
}

}  // namespace
}  // namespace velmora::testing
