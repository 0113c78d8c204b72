/*
 * Checks the helpers that keep the program's settings in the Windows registry and query the system
 * by running reg and powershell as child processes. A fake host stands in for the machine: a test
 * sets the runner's answer, calls a helper, then compares both the result and the recorded command
 * lines. With no answer set, the runner acts as if the program could not be started, which several
 * tests use as their failure case. The argument lists are compared exactly, since they alone
 * decide which key and value are touched. The last test covers the data folder's path, which needs
 * no process.
 */
#include <gtest/gtest.h>

#include <regex>

#include "state/system_helpers.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::state;

// A line counts when it has the name, then REG_SZ, then some data after trimming; the first such
// line wins. In the third case the first line has nothing after REG_SZ, so the search goes on and
// finds "second". Only the first REG_SZ of a line splits it, so data that contains the same word
// stays whole.
TEST(RegTextValue, FollowsTheTextValueRule) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> value;
    } cases[] = {
        {"usual layout", "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    InstallId    REG_SZ    abc-1\r\n\r\n", "abc-1"},
        {"no data after REG_SZ is skipped", "    InstallId    REG_SZ    \r\n", std::nullopt},
        {"skipped line then a good one", "    InstallId    REG_SZ\r\n    InstallId    REG_SZ    second\r\n", "second"},
        {"data trimmed both ends", "    InstallId    REG_SZ      padded id   \r\n", "padded id"},
        {"line without the name", "    Other    REG_SZ    x\r\n", std::nullopt},
        {"name but no REG_SZ", "    InstallId    REG_DWORD    0x1\r\n", std::nullopt},
        {"first REG_SZ on the line counts", "    InstallId    REG_SZ    has REG_SZ inside\n", "has REG_SZ inside"},
        {"bare LF lines", "InstallId REG_SZ lf\n", "lf"},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reg_text_value(c.output, "InstallId"), c.value) << c.name;
}

TEST(RegTextValue, DecodesInvalidBytesAsReplacement) {
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, written EF BF BD. The literals are
    // split because a hex escape takes in every hex digit after it, so the letter b would become
    // part of the escape.
    EXPECT_EQ(reg_text_value("    Key    REG_SZ    a\xFF" "b\r\n", "Key"), "a\xEF\xBF\xBD" "b");
}

// A value that exists without data is treated like a missing one: the query succeeds, yet a new id
// is made and written.
TEST(InstallId, ReadsWithTheExactQueryAndCreatesWhenAbsent) {
    FakeHost fake;
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.args[0] == "query") return exited(0, "    InstallId    REG_SZ    \r\n");  // present but empty
        return exited(0);
    };
    const std::string id = get_or_create_install_id(fake.host());
    ASSERT_EQ(fake.runner.calls.size(), 2u);
    EXPECT_EQ(fake.runner.calls[0], (Call{"reg", {"query", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId"}}));
    // The id written must be the id returned, or the next start would read a different one. The
    // value already exists here, so without /f reg would stop to ask before overwriting it.
    EXPECT_EQ(fake.runner.calls[1],
              (Call{"reg", {"add", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId", "/t", "REG_SZ", "/d", id, "/f"}}));
}

// A single recorded call means that the query ran and no add followed it.
TEST(InstallId, ExistingIdIsReturnedWithoutWriting) {
    FakeHost fake;
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> {
        return exited(0, "    InstallId    REG_SZ    kept-id\r\n");
    };
    EXPECT_EQ(get_or_create_install_id(fake.host()), "kept-id");
    EXPECT_EQ(fake.runner.calls.size(), 1u);
}

// Nothing can be stored without reg, so the caller still gets an id but a different one each time.
// The read alone reports no value rather than an error.
TEST(InstallId, WithoutRegEveryCallMakesAFreshId) {
    FakeHost fake;  // reg cannot start
    EXPECT_EQ(read_install_id(fake.host()), std::nullopt);
    EXPECT_NE(get_or_create_install_id(fake.host()), get_or_create_install_id(fake.host()));
}

// The third group starts with the version digit 4 and the fourth with one of 8, 9, a or b. A
// fourth group left fully random would pass a single round one time in four, hence the 64 rounds.
TEST(InstallId, IsALowerCaseVersion4Uuid) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(std::regex_match(new_uuid_v4(), form));
}

// Telemetry is on by default: a missing value, a failing query and a reg that cannot start all
// leave it on. Only exit code 0 together with the text 0x0 somewhere in the output turns it off.
TEST(TelemetrySwitch, OffOnlyWhenTheQuerySucceedsAndShows0x0) {
    struct Case {
        const char* name;
        Result<platform::ProcessOutput> run;
        bool on;
    } cases[] = {
        {"value 0", exited(0, "    TelemetryEnabled    REG_DWORD    0x0\r\n"), false},
        {"value 1", exited(0, "    TelemetryEnabled    REG_DWORD    0x1\r\n"), true},
        {"0x0 anywhere counts", exited(0, "xx0x0yy"), false},
        {"value absent", exited(1, "", "ERROR: not found"), true},
        {"exit 1 even with 0x0", exited(1, "0x0"), true},
        {"reg cannot start", err("program not found: reg"), true},
    };
    for (auto& c : cases) {
        // A new host for each case keeps the recorded calls apart, so the first one always belongs
        // to this case.
        FakeHost fake;
        fake.runner.answer = [&](const Call&) { return c.run; };
        EXPECT_EQ(is_telemetry_enabled(fake.host()), c.on) << c.name;
        EXPECT_EQ(fake.runner.calls.at(0),
                  (Call{"reg", {"query", "HKCU\\SOFTWARE\\Velmora", "/v", "TelemetryEnabled"}}));
    }
}

TEST(TelemetrySwitch, WritesADword) {
    FakeHost fake;
    set_telemetry_enabled(fake.host(), false);  // reg cannot start: ignored
    set_telemetry_enabled(fake.host(), true);
    EXPECT_EQ(fake.runner.calls.at(0).args,
              (std::vector<std::string>{"add", "HKCU\\SOFTWARE\\Velmora", "/v", "TelemetryEnabled", "/t", "REG_DWORD",
                                        "/d", "0", "/f"}));
    // Argument 7, counted from 0, is the data after /d; the full list above shows the same place
    // holding 0.
    EXPECT_EQ(fake.runner.calls.at(1).args.at(7), "1");
}

// Windows runs the stored value as a command line, and this path contains a blank. The quotes must
// therefore be part of the data itself, or the program name could end at "/opt/Velmora".
TEST(Autostart, EnableQuotesTheProgramPath) {
    FakeHost fake;
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0); };
    ASSERT_TRUE(enable_autostart(fake.host()).ok());
    EXPECT_EQ(fake.runner.calls.at(0),
              (Call{"reg",
                    {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Velmora Tray", "/t",
                     "REG_SZ", "/d", "\"/opt/Velmora Tray/velmora-tray\"", "/f"}}));
}

// Three stages fail in three forms: finding the program's own path gets the prefix current_exe and
// starts no process, a failed start keeps its own text, and a failing reg gets the prefix "reg
// add" before its error output.
TEST(Autostart, EnableReportsEachFailureInItsForm) {
    {
        FakeHost fake;
        fake.folders.exe = err("No such file or directory");
        EXPECT_EQ(enable_autostart(fake.host()).error(), "current_exe: No such file or directory");
        EXPECT_TRUE(fake.runner.calls.empty());
    }
    {
        FakeHost fake;  // reg cannot start: the start error's text as it is
        EXPECT_EQ(enable_autostart(fake.host()).error(), "program not found: reg");
    }
    {
        FakeHost fake;
        fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> {
            return exited(1, "", "ERROR: Access is denied.\r\n");
        };
        EXPECT_EQ(enable_autostart(fake.host()).error(), "reg add: ERROR: Access is denied.\r\n");  // not trimmed
    }
}

// A failed delete does not tell a value that never existed from one that could not be removed, so
// a query follows it and decides. Delete 1 and query 1 mean the value is gone, which is success;
// delete 1 and query 0 mean it is still there, which is the error. A successful delete needs no
// query, hence one run instead of two.
TEST(Autostart, DisableSucceedsWhenTheValueIsGoneEitherWay) {
    const std::string run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    struct Case {
        const char* name;
        int delete_code;
        int query_code;
        bool ok;
        std::size_t runs;
    } cases[] = {
        {"deleted", 0, 0, true, 1},
        {"never existed", 1, 1, true, 2},
        {"delete failed, still there", 1, 0, false, 2},
    };
    for (const auto& c : cases) {
        FakeHost fake;
        fake.runner.answer = [&](const Call& call) -> Result<platform::ProcessOutput> {
            return exited(call.args[0] == "delete" ? c.delete_code : c.query_code);
        };
        auto status = disable_autostart(fake.host());
        EXPECT_EQ(status.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(status.error(), "reg delete 失败（注册表项仍存在）");
        }
        ASSERT_EQ(fake.runner.calls.size(), c.runs) << c.name;
        EXPECT_EQ(fake.runner.calls[0], (Call{"reg", {"delete", run_key, "/v", "Velmora Tray", "/f"}}));
        if (c.runs == 2) {
            EXPECT_EQ(fake.runner.calls[1], (Call{"reg", {"query", run_key, "/v", "Velmora Tray"}}));
        }
    }
    FakeHost fake;  // reg cannot start at all
    EXPECT_EQ(disable_autostart(fake.host()).error(), "program not found: reg");
    EXPECT_FALSE(autostart_enabled(fake.host()));
}

// The prefix before the script switches PowerShell's output to UTF-8, so text outside ASCII does
// not depend on the console's code page. An empty text means the script succeeded without output;
// no value means it failed or never started.
TEST(PowerShell, RunsThreeArgumentsAndTrimsOutput) {
    struct Case {
        const char* name;
        Result<platform::ProcessOutput> run;
        std::optional<std::string> result;
    } cases[] = {
        {"output trimmed", exited(0, "  Microsoft Windows 11 Pro \r\n"), "Microsoft Windows 11 Pro"},
        {"silent success is the empty text", exited(0, ""), ""},
        {"exit 1 with output is nothing", exited(1, "text"), std::nullopt},
        {"cannot start", err("program not found"), std::nullopt},
    };
    for (auto& c : cases) {
        FakeHost fake;
        fake.runner.answer = [&](const Call&) { return c.run; };
        EXPECT_EQ(run_powershell(fake.host(), "Get-X"), c.result) << c.name;
        EXPECT_EQ(fake.runner.calls.at(0),
                  (Call{"powershell",
                        {"-NoProfile", "-Command", "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;Get-X"}}));
    }
}

TEST(DataDir, AppendsVelmoraTrayAndNeedsTheKnownFolder) {
    FakeHost fake;
    fake.folders.app_data = std::filesystem::path("/nowhere/Local");
    EXPECT_EQ(data_dir(fake.host()), std::filesystem::path("/nowhere/Local/Velmora/Tray"));
    // Asking for the path must not create the folder.
    EXPECT_FALSE(std::filesystem::exists("/nowhere"));
    fake.folders.app_data = std::nullopt;
    EXPECT_EQ(data_dir(fake.host()), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
