// The plugin store's rules: the catalogue's record rules, the JSON form of a
// snapshot, local versions, dismissals, the recommendation rule, the time
// stamp, and the install's vetting and script.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "commands/dispatcher.hpp"
#include "common/digest.hpp"
#include "common/http.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/refresh.hpp"
#include "plugin_install/install.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using manifest::PluginEntry;
using manifest::PluginSnapshot;
using manifest::PluginStatus;

// A complete, valid record. The refusal cases cut pieces out of it by exact text, so a changed
// space or key order here breaks their searches.
constexpr const char* kEntry =
    R"({"name":"a","display_name":"A","version":"1.0","description":"d","author":"x","auto_install":true,)"
    R"("url":"https://h/a.zip","sha256":"ab","size":12})";

// The entry goes in as raw text, which lets a case put in something that is no object at all.
std::string catalogue_with(const std::string& entry) {
    return R"({"manifest_version":1,"updated_at":"t","plugins":[)" + entry + "]}";
}

// ---- catalogue record -----------------------------------------------------

TEST(PluginCatalogue, ReadsEntriesByTheRecordRules) {
    auto ok = manifest::parse_catalogue(catalogue_with(kEntry));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->plugins[0].display_name, "A");
    EXPECT_EQ(ok->plugins[0].size, 12u);

    // A null display_name is fine, a missing auto_install reads as false, and the unknown key
    // "extra" is passed over.
    auto defaults = manifest::parse_catalogue(catalogue_with(
        R"({"name":"a","display_name":null,"version":"1","description":"d","author":"x","url":"u","sha256":"s","size":0,"extra":[1,{}]})"));
    ASSERT_TRUE(defaults.ok()) << defaults.error();
    EXPECT_FALSE(defaults->plugins[0].auto_install);
    EXPECT_EQ(defaults->plugins[0].display_name, std::nullopt);

    // Catalogue and entry may also be arrays with their fields by position: here three values
    // outside and nine inside, display_name second and size last.
    auto array_form = manifest::parse_catalogue(R"([1,"t",[["a",null,"1","d","x",false,"u","s",3]]])");
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_EQ(array_form->plugins[0].name, "a");

    EXPECT_TRUE(manifest::parse_catalogue(R"({"manifest_version":1,"updated_at":"t","plugins":[]})")->plugins.empty());
}

// Each text differs from a good catalogue in one respect, so the refusal can be put down to that
// respect alone.
TEST(PluginCatalogue, RefusesWhatTheRulesRefuse) {
    // If the piece to replace is not in kEntry, find gives npos and replace throws, so a stale
    // case fails loudly instead of trying the unchanged entry.
    auto with = [](std::string from, std::string to) {
        std::string e = kEntry;
        e.replace(e.find(from), from.size(), to);
        return catalogue_with(e);
    };
    struct Case {
        std::string text, message_part;
    };
    // Absent and null are not the same for auto_install: left out it is false, as null it is
    // refused. A size must be written as a non-negative integer, so 1.0 fails even though its
    // value is whole. A repeated key, a byte order mark in front and text after the closing brace
    // each refuse the whole catalogue.
    const std::vector<Case> cases = {
        {with(R"("auto_install":true)", R"("auto_install":null)"), "auto_install"},
        {with(R"("size":12)", R"("size":1.0)"), "size"},
        {with(R"("size":12)", R"("size":-1)"), "size"},
        {with(R"("size":12)", R"("size":"1")"), "size"},
        {with(R"("name":"a",)", R"("name":"a","name":"b",)"), "duplicate field `name`"},
        {with(R"("author":"x",)", ""), "missing field `author`"},
        {catalogue_with(R"(["a",null,"1"])"), "struct PluginEntry with 9 elements"},
        {catalogue_with("7"), "struct PluginEntry"},
        {"\xEF\xBB\xBF" + catalogue_with(kEntry), ""},
        {catalogue_with(kEntry) + " x", ""},
        {"<html>Service</html>", ""},
        {R"({"updated_at":"t","plugins":[]})", "missing field `manifest_version`"},
        {R"("x")", "struct Manifest"},
    };
    for (const auto& c : cases) {
        auto r = manifest::parse_catalogue(c.text);
        // The assertion ends the test here if a text is accepted, because the next line reads an
        // error that only a refusal has.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
    }
}

// Comparing the dumped text rather than the parsed value pins the order of the keys too. Unset
// optionals are written as null, not left out.
TEST(PluginSnapshot, JsonFormKeepsTheDeclaredOrderWithNulls) {
    PluginSnapshot snap;
    PluginStatus s;
    s.plugin = {"a", std::nullopt, "1.0", "d", "x", true, "u", "s", 5};
    snap.plugins = {s};
    snap.fetched_at = "2026-01-02T03:04:05+00:00";
    EXPECT_EQ(json::write(snap).dump(),
              R"({"plugins":[{"plugin":{"name":"a","display_name":null,"version":"1.0","description":"d",)"
              R"("author":"x","auto_install":true,"url":"u","sha256":"s","size":5},"local_version":null,)"
              R"("dismissed":false}],"fetched_at":"2026-01-02T03:04:05+00:00"})");
}

TEST(PluginSnapshot, FetchedAtHasAFractionOnlyWhenNeededAndAnOffset) {
    using namespace std::chrono;
    const auto base = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7);
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {nanoseconds(0), "2026-03-04T05:06:07+00:00"},
        {milliseconds(120), "2026-03-04T05:06:07.120+00:00"},
        {microseconds(120001), "2026-03-04T05:06:07.120001+00:00"},
        {nanoseconds(5), "2026-03-04T05:06:07.000000005+00:00"},
    };
    for (const auto& [frac, text] : cases)
        EXPECT_EQ(manifest::format_fetched_at(time_point_cast<system_clock::duration>(base + frac)), text);
}

TEST(PluginSnapshot, ReasonPhrases) {
    EXPECT_EQ(http::reason_phrase(404), "Not Found");
    EXPECT_EQ(http::reason_phrase(418), "I'm a teapot");
    EXPECT_EQ(http::reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(http::reason_phrase(599), "");
}

// ---- local versions -----------------------------------------------------

TEST(LocalVersion, VersionJsonThenPluginJsonThenNothing) {
    TempDir dir;
    const auto root = dir.path();
    // For the two files nullopt means the file is not created; for expected it means no version is
    // found.
    struct Case {
        std::string folder;
        std::optional<std::string> version_json, plugin_json;
        std::optional<std::string> expected;
    };
    // Whatever makes version.json unusable sends the reader on to plugin.json: a number as the
    // version, a byte order mark, or nesting too deep. With {"version":1} beside
    // {"version":"1.2.0"} the answer is 1.2.0. Only when both files give nothing is there no
    // version.
    const std::vector<Case> cases = {
        {"both", R"({"version":"2.0"})", R"({"version":"1.0"})", "2.0"},
        {"only-plugin-json", std::nullopt, R"({"version":"1.2.0"})", "1.2.0"},
        {"number-falls-through", R"({"version":1})", R"({"version":"1.2.0"})", "1.2.0"},
        {"bom-falls-through", "\xEF\xBB\xBF{\"version\":\"9\"}", R"({"version":"3"})", "3"},
        {"not-an-object", R"(["version"])", std::nullopt, std::nullopt},
        {"invalid-utf8", "{\"version\":\"\xff\"}", std::nullopt, std::nullopt},
        {"empty-version", R"({"version":""})", std::nullopt, ""},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"bad-json-both", "{", "{", std::nullopt},
        {"too-deep-falls-through", "{\"version\":\"9\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
         R"({"version":"3"})", "3"},
    };
    for (const auto& c : cases) {
        // Each case has a folder of its own, so no file of an earlier case can answer for a later
        // one.
        fs::create_directories(root / c.folder);
        if (c.version_json) write_text(root / c.folder / "version.json", *c.version_json);
        if (c.plugin_json) write_text(root / c.folder / ".claude-plugin" / "plugin.json", *c.plugin_json);
        EXPECT_EQ(manifest::read_local_version(root / c.folder), c.expected) << c.folder;
    }
    EXPECT_EQ(manifest::read_local_version(root / "missing"), std::nullopt);
    // The path is a file whose own text would pass as version.json; it still has no version, since
    // the reader looks for files below the path.
    write_text(root / "a-file", R"({"version":"1"})");
    EXPECT_EQ(manifest::read_local_version(root / "a-file"), std::nullopt);
    // A plugin folder reached through a symbolic link reads like the folder itself, so this gives
    // the 2.0 of "both".
    fs::create_directory_symlink(root / "both", root / "linked");
    EXPECT_EQ(manifest::read_local_version(root / "linked"), "2.0");
}

// ---- dismissals ---------------------------------------------------------

struct DismissTest : ::testing::Test {
    // Members are initialised in the order they are declared. ctx is made from fake, runtime, sink
    // and telemetry, so it has to stay below them.
    TempDir dir;
    FakeHost fake;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    // Events are dropped: these tests look only at the file and the answer.
    struct : commands::EventSink {
        void emit(const std::string&, const Json&) override {}
    } sink;
    commands::Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    // The place below app_data where the store is expected to keep dismissals. The tests read and
    // write it behind the store's back, so it must match the store's own path.
    fs::path file() { return dir.path() / "Velmora" / "Tray" / "dismissed.json"; }
    // ctx exists already when this is set, so the host has to look the folder up at the time of a
    // call, not when ctx is built.
    void SetUp() override { fake.folders.app_data = dir.path(); }
    // Calls the command's handler straight, past the dispatcher, with the arguments as the page
    // would send them.
    Result<Json> dismiss(const std::string& name) {
        return manifest::dismiss_plugin(ctx, commands::Args(Json{{"name", name}}));
    }
};

TEST_F(DismissTest, CreatesTheFileAndAddsANameOnce) {
    EXPECT_EQ(dismiss("b").value(), Json(nullptr));
    EXPECT_EQ(read_text(file()), "[\n  \"b\"\n]");
    // A second dismissal of the same name also succeeds and leaves the file byte for byte as it
    // was.
    EXPECT_EQ(dismiss("b").value(), Json(nullptr));
    EXPECT_EQ(read_text(file()), "[\n  \"b\"\n]");
    dismiss("");
    EXPECT_EQ(manifest::read_dismissed(fake.host()), (std::unordered_set<std::string>{"b", ""}));
}

TEST_F(DismissTest, AnUnreadableFileCountsAsEmptyAndIsReplaced) {
    const std::string too_deep = "[\"a\"," + std::string(200000, '[') + std::string(200000, ']') + "]";
    // One bad element spoils the whole list: in [1, "a"] the "a" is not saved either. An object,
    // text after the list, a byte order mark, bytes that are not UTF-8 and too deep nesting end
    // the same way.
    for (const std::string& bad : std::vector<std::string>{R"([1, "a"])", R"({"a":1})", "[\"a\"] x",
                                                          "\xEF\xBB\xBF[\"a\"]", "[\"\xff\"]", too_deep}) {
        write_text(file(), bad);
        EXPECT_TRUE(manifest::read_dismissed(fake.host()).empty()) << bad.substr(0, 40);
    }
    // The next dismissal starts from an empty list, so "a" is gone afterwards and only "b" is
    // written.
    write_text(file(), R"([1, "a"])");
    dismiss("b");
    EXPECT_EQ(read_text(file()), "[\n  \"b\"\n]");
    // Blanks and line feeds around the list are plain JSON and do no harm.
    write_text(file(), " [\"a\", \"b\"] \n");
    EXPECT_EQ(manifest::read_dismissed(fake.host()), (std::unordered_set<std::string>{"a", "b"}));
}

// A write that dies half-way (here: the process is killed by the file-size
// limit in the middle of writing, as it would be by a crash or a full disk)
// leaves the dismissals written before readable.
TEST_F(DismissTest, AKilledWriteLeavesTheOldDismissalsReadable) {
    ::testing::FLAGS_gtest_death_test_style = "fast";  // the child writes into this test's folder
    (void)dismiss("a");
    (void)dismiss("b");
    // The two names take 16 bytes, well below the limit, while the 4096-byte name added next is
    // sure to pass it.
    const std::string before = read_text(file());
    ASSERT_LT(before.size(), 64u);
    auto dismiss_under_a_file_size_limit = [&] {
        // Any write past 64 bytes ends the process with SIGXFSZ.
        struct rlimit limit;
        // The limit is set in the forked child only, so the parent and the later tests write as
        // before.
        limit.rlim_cur = limit.rlim_max = 64;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)dismiss(std::string(4096, 'x'));
        // Reached only if no write hit the limit. The child then exits normally, and the
        // expectation of a death by SIGXFSZ fails.
        std::_Exit(0);
    };
    EXPECT_EXIT(dismiss_under_a_file_size_limit(), ::testing::KilledBySignal(SIGXFSZ), "");
    // Equal bytes mean the old file was not truncated or written over before the new text was
    // complete; a store that wrote in place would leave a broken list here.
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(manifest::read_dismissed(fake.host()), (std::unordered_set<std::string>{"a", "b"}));
}

TEST_F(DismissTest, WithoutADataDirectoryNothingIsWrittenYetItResolvesNull) {
    // Taking the folder away after SetUp works because the host is asked anew on each call. The
    // caller gets null as after a real write, so the answer alone does not tell that a dismissal
    // was kept.
    fake.folders.app_data = std::nullopt;
    EXPECT_EQ(dismiss("b").value(), Json(nullptr));
    EXPECT_TRUE(manifest::read_dismissed(fake.host()).empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DismissTest, TheCommandTableReadsTheNameAsText) {
    // Goes through the command table, unlike the other tests here, since the argument errors carry
    // the command's name.
    commands::Dispatcher d(ctx, commands::command_table());
    // Still empty if the callback never ran. It is read right after dispatch, so these errors must
    // be answered before dispatch returns.
    std::optional<Result<Json>> answer;
    d.dispatch("dismiss_plugin", Json{{"name", 3}}, [&](Result<Json> r) { answer = std::move(r); });
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "invalid args `name` for command `dismiss_plugin`: invalid type: integer `3`, expected a string");
    // The first answer is overwritten. Had the callback not run again, the old text about an
    // integer would fail the comparison below.
    d.dispatch("dismiss_plugin", Json::object(), [&](Result<Json> r) { answer = std::move(r); });
    EXPECT_EQ(answer->error(),
              "invalid args `name` for command `dismiss_plugin`: command dismiss_plugin missing required key name");
}

// ---- recommendations ----------------------------------------------------

PluginStatus status(std::string name, std::string version, bool auto_install, std::optional<std::string> local,
                    bool dismissed = false) {
    // Sets just the fields the recommendation cases vary; the rest keep their defaults, so
    // display_name is unset and the body falls back to the name.
    PluginStatus s;
    s.plugin.name = std::move(name);
    s.plugin.version = std::move(version);
    s.plugin.auto_install = auto_install;
    s.local_version = std::move(local);
    s.dismissed = dismissed;
    return s;
}

TEST(Recommendations, TheRuleAgainstWhatWasSeen) {
    struct Case {
        const char* what;
        PluginStatus s;
        manifest::SeenMap seen;
        bool recommended;
    };
    // What was seen silences a plugin only while it is not installed: version 1.0 seen at 1.0 is
    // not recommended, and 1.1 seen at 1.0 is. Once installed, the local version decides: 1.0 on
    // disk against 1.1 in the catalogue is recommended even though 1.1 was seen. A dismissal or a
    // false auto_install rules it out.
    const std::vector<Case> cases = {
        {"new, never seen", status("a", "1.0", true, std::nullopt), {}, true},
        {"seen at this version", status("a", "1.0", true, std::nullopt), {{"a", "1.0"}}, false},
        {"seen at an older version", status("a", "1.1", true, std::nullopt), {{"a", "1.0"}}, true},
        {"installed older, seen current", status("a", "1.1", true, "1.0"), {{"a", "1.1"}}, true},
        {"installed current, never seen", status("a", "1.1", true, "1.1"), {}, false},
        {"installed empty counts as known", status("a", "1.1", true, ""), {{"a", "1.1"}}, true},
        {"dismissed", status("a", "1.0", true, std::nullopt, true), {}, false},
        {"not auto_install", status("a", "1.0", false, std::nullopt), {}, false},
    };
    for (const auto& c : cases) {
        // The snapshot holds this one plugin, so a list that is not empty can only mean this
        // plugin.
        PluginSnapshot snap;
        snap.plugins = {c.s};
        EXPECT_EQ(!manifest::recommended(snap, c.seen).empty(), c.recommended) << c.what;
    }
}

TEST(Recommendations, FirstInCatalogueOrderIsNamedAndEveryNameIsSeen) {
    PluginSnapshot snap;
    snap.plugins = {status("x", "1", false, std::nullopt), status("a", "1", true, std::nullopt),
                    status("b", "2", true, std::nullopt), status("x", "3", false, std::nullopt)};
    snap.plugins[1].plugin.display_name = "";
    // The result is positions in snap.plugins, not names: 0 and 3 are left out for their false
    // auto_install, which gives 1 and 2.
    EXPECT_EQ(manifest::recommended(snap, {}), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(manifest::recommendation_body(snap.plugins[1].plugin), "推荐插件： — 点击查看详情");
    EXPECT_EQ(manifest::recommendation_body(snap.plugins[2].plugin), "推荐插件：b — 点击查看详情");
    // Seen covers the plugins that were not recommended as well. "x" is listed twice, with 1 and
    // then 3, and the later version stays.
    EXPECT_EQ(manifest::seen_map(snap), (manifest::SeenMap{{"x", "3"}, {"a", "1"}, {"b", "2"}}));
}

TEST(Recommendations, ALastSeenFileWithANumberCountsAsEmpty) {
    TempDir dir;
    FakeHost fake;
    fake.folders.app_data = dir.path();
    const auto path = dir.path() / "Velmora" / "Tray" / "last-seen.json";
    write_text(path, R"({"a":"1.0","b":2})");
    // The number at "b" discards the entry for "a" too, so after a damaged file every plugin
    // counts as never seen.
    EXPECT_TRUE(manifest::read_last_seen(fake.host()).empty());
    write_text(path, R"({"a":"1.0","b":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
    EXPECT_TRUE(manifest::read_last_seen(fake.host()).empty());
    write_text(path, "{\n  \"a\": \"1.0\"\n}");
    EXPECT_EQ(manifest::read_last_seen(fake.host()), (manifest::SeenMap{{"a", "1.0"}}));
}

// ---- install: vetting and the script ------------------------------------

TEST(InstallVetting, OnlyPlainFileNameComponentsPass) {
    // Device names are reserved as a whole stem and with the digits 1 to 9, so con-tool, COM0 and
    // LPT10 are ordinary names.
    for (const char* good : {"my-plugin", "1.2.0", "a b", "文档", "con-tool", "COM0", "LPT10", ".hidden"})
        EXPECT_EQ(plugin_install::file_name_problem(good), std::nullopt) << good;
    // The stem ends at the first dot and its case does not matter, so Nul.txt and aux.tar.gz are
    // refused like NUL and AUX. Windows drops a blank or dot at the end of a name, which would
    // make "name." and "name" the same folder.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "..\\x", "a:b", "a*", "a?", "a\"b", "a<b", "a>b", "a|b",
                            "a\tb", "a\x7f", "name ", "name.", "CON", "con", "Nul.txt", "aux.tar.gz", "COM1", "lpt9.zip"})
        EXPECT_NE(plugin_install::file_name_problem(bad), std::nullopt) << bad;
}

TEST(InstallScript, QuotesEveryKindOfSingleQuote) {
    // PowerShell takes the curly quotes U+2018 to U+201B as single quotes too, so each must be
    // doubled or it would end the literal. Each is doubled with itself, which keeps the text as it
    // was.
    EXPECT_EQ(plugin_install::quote_ps_literal("it's"), "it''s");
    EXPECT_EQ(plugin_install::quote_ps_literal("\u2018a\u2019b\u201Ac\u201B"),
              "\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201B");
    // Within single quotes PowerShell leaves backslash, double quote, backtick and dollar sign
    // alone, so escaping them would change the path.
    EXPECT_EQ(plugin_install::quote_ps_literal("C:\\Program Files\\\"x\"`$y"), "C:\\Program Files\\\"x\"`$y");
}

TEST(InstallScript, TheSixteenLines) {
    // The apostrophe in the path shows that it passes through the quoting. The old plugin folder
    // is removed first so that no file of an earlier version survives, and Stop ends the script if
    // that fails. The archive is unpacked into $base, not $dst, so it has to bring its own top
    // folder.
    EXPECT_EQ(plugin_install::extraction_script("/tmp/it's/Velmora-Tray/p-1.zip", "p"),
              "\n"
              "$ErrorActionPreference = 'Stop'\n"
              "$base = 'C:\\Program Files\\Claude\\org-plugins'\n"
              "$zip  = '/tmp/it''s/Velmora-Tray/p-1.zip'\n"
              "$name = 'p'\n"
              "$dst  = Join-Path $base $name\n"
              "\n"
              "if (-not (Test-Path -LiteralPath $base)) {\n"
              "    New-Item -ItemType Directory -Force -Path $base | Out-Null\n"
              "}\n"
              "\n"
              "if (Test-Path -LiteralPath $dst) {\n"
              "    Remove-Item -LiteralPath $dst -Recurse -Force\n"
              "}\n"
              "\n"
              "Expand-Archive -LiteralPath $zip -DestinationPath $base -Force\n");
}

TEST(InstallScript, EncodedAsBase64OfUtf16le) {
    // U+1F600 lies beyond 16 bits and becomes the surrogate pair D83D DE00, low byte first. The
    // length 8 is given because the text contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(plugin_install::utf16le("a\u00e9\U0001F600"), std::string("a\0\xe9\0\x3d\xd8\x00\xde", 8));
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    // "ab" is 61 00 62 00 in UTF-16LE, hence YQBiAA==. Base64 has no quote characters, so the
    // script can stand between single quotes without more escaping.
    EXPECT_EQ(plugin_install::elevation_command("ab"),
              "Start-Process powershell -ArgumentList '-NoProfile','-WindowStyle','Hidden','-EncodedCommand','YQBiAA==' "
              "-Verb RunAs -Wait");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Name and version are joined by a hyphen into one file name, so both have to be fit to stand in a
// path.
TEST(InstallScript, ArchivePathUnderTheTempFolder) {
    PluginEntry e;
    e.name = "my-plugin";
    e.version = "1.2.0";
    EXPECT_EQ(plugin_install::archive_path("/t", e), fs::path("/t/Velmora-Tray/my-plugin-1.2.0.zip"));
}

}  // namespace
}  // namespace velmora::testing
