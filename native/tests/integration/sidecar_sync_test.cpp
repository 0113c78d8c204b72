// The bridge script refresh against the maker simulation over loopback, with
// real folders: which entries are written and which skipped, the digest
// check, compressed entries, the marker, and the log and telemetry of each
// outcome.
#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/http.hpp"
#include "feishu/sidecar_sync.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/maker_sim.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Method = ZipEntry::Method;

// The path carries VERSION, the same text that the marker file holds after a successful refresh.
const std::string ARCHIVE_PATH = std::string("/tray/sidecar-") + VERSION + ".zip";

// Holds a running simulation, a temporary application data folder and a context that points at
// both. SetUp does not create the script folder: a test that wants a refresh has to create it, or
// write a file into it, because the refresh does nothing without one.
struct SidecarSync : ::testing::Test {
    sim::MakerSim sim;
    TempDir tmp;
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    std::optional<commands::Context> ctx;
    fs::path folder;

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        fake.folders.app_data = tmp.path() / "local";
        folder = tmp.path() / "local" / "Velmora" / "Tray" / "sidecar";
        ctx.emplace(commands::Context{fake.host(), settings_at(sim.base_url()), runtime, sink, telemetry,
                                      commands::no_shell()});
    }
    // Publishes an archive together with its matching digest. A test that needs a mismatch changes
    // the digest after this call.
    void serve(const std::string& zip) {
        sim.set_sidecar_archive(zip);
        ctx->settings.sidecar_sha256 = sim::MakerSim::sha256_hex(zip);
    }
    // Counts the requests that reached the simulation, so 0 shows that the refresh ended before
    // any download.
    std::size_t downloads() { return sim.requests_to(ARCHIVE_PATH).size(); }
};

TEST_F(SidecarSync, UnsafeEntriesNodeAndLinksAreSkipped) {
    write_text(folder / "src" / "index.js", "old script");
    write_text(folder / "keep.txt", "not in the archive");
    // The marker differs from VERSION, so the refresh does not stop early.
    write_text(folder / ".version", "0.2.25");
    // Refused and accepted names share one archive to show that a refused entry is passed over and
    // the rest are still written. The node names cover both separators, other letter case and a
    // trailing dot; `node_modules` is accepted because the whole first folder name is compared,
    // not its beginning.
    serve(make_raw_zip({
        {"../evil.txt", "x"},
        {"/abs.txt", "x"},
        {"C:x", "x"},
        {"C:\\Windows\\evil.txt", "x"},
        {"src/../../evil2.txt", "x"},
        {"link", "/etc/passwd", Method::Store, 0120777},
        {"node/node.exe", "not node"},
        {"node", "not node"},
        {"node\\npm.cmd", "x"},
        {"Node/node.exe", "not node"},
        {"NODE.\\npm.cmd", "x"},
        {"src/index.js", "new script"},
        {"node_modules/lark/index.js", "module"},
        {"lib\\win.js", "backslash"},
        {"empty/", "", Method::Store, 040755},
        {"./src/./dot.js", "dot"},
    }));
    feishu::sync_sidecar(*ctx);
    // Skipped entries do not make the refresh a failure: there is exactly one event, with status
    // ok and no error.
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"sidecar_sync", "ok", std::nullopt}}));
    EXPECT_EQ(read_text(folder / "src" / "index.js"), "new script");
    EXPECT_EQ(read_text(folder / "node_modules" / "lark" / "index.js"), "module");
    EXPECT_EQ(read_text(folder / "lib" / "win.js"), "backslash");
    EXPECT_EQ(read_text(folder / "src" / "dot.js"), "dot");
    EXPECT_TRUE(fs::is_directory(folder / "empty"));
    EXPECT_EQ(read_text(folder / "keep.txt"), "not in the archive");  // nothing is deleted
    EXPECT_EQ(read_text(folder / ".version"), VERSION);               // no line feed
    // `symlink_status` looks at the path itself and does not follow it, so even a link whose
    // target is missing would be found here.
    for (const fs::path& p : {tmp.path() / "local" / "Velmora" / "Tray" / "evil.txt", fs::path("/abs.txt"),
                             folder / "C:x", folder / "link", folder / "node", folder / "Node", folder / "NODE.",
                             folder / "NODE", tmp.path() / "local" / "Velmora" / "Tray" / "evil2.txt"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
}

TEST_F(SidecarSync, Bzip2AndZstdEntriesExtract) {
    // The empty folder is enough to let the refresh run: a missing marker counts as out of date.
    fs::create_directories(folder);
    // The repeated bytes pack into very little, so the unpacked text is far larger than the stored
    // data and both decoders have to run to the end of their stream. The first word tells the two
    // files apart.
    const std::string big(100000, 'z');
    serve(make_raw_zip({{"src/index.js", "bzip2 " + big, Method::Bzip2}, {"src/lib.js", "zstd " + big, Method::Zstd}}));
    feishu::sync_sidecar(*ctx);
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"sidecar_sync", "ok", std::nullopt}}));
    EXPECT_EQ(read_text(folder / "src" / "index.js"), "bzip2 " + big);
    EXPECT_EQ(read_text(folder / "src" / "lib.js"), "zstd " + big);
}

TEST_F(SidecarSync, TheSimulationsOwnArchiveHoldsItsBridge) {
    fs::create_directories(folder);
    // Only the digest is set, because the simulation already serves its default archive when no
    // test replaces it.
    ctx->settings.sidecar_sha256 = sim::MakerSim::sha256_hex(sim::MakerSim::default_sidecar_archive());
    feishu::sync_sidecar(*ctx);
    EXPECT_NE(read_text(folder / "src" / "index.js").find("process.stdin"), std::string::npos);
    EXPECT_EQ(read_text(folder / ".version"), VERSION);
}

TEST_F(SidecarSync, ABadDigestWritesNothing) {
    write_text(folder / ".version", "0.2.1");
    serve(make_raw_zip({{"src/index.js", "tampered"}}));
    // Replaces the digest that `serve` has just set, so the download succeeds and the check after
    // it fails.
    ctx->settings.sidecar_sha256 = sha256_hex("something else");
    feishu::sync_sidecar(*ctx);
    // The digest is checked before anything is written, so neither the folder of the entry nor the
    // marker has changed.
    EXPECT_FALSE(fs::exists(folder / "src"));
    EXPECT_EQ(read_text(folder / ".version"), "0.2.1");
    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0].status, "fail");
    // The message gives the configured digest first and then the digest of the bytes that were
    // served.
    EXPECT_EQ(*telemetry.events[0].error, "sha256 mismatch: expected " + sha256_hex("something else") + ", got " +
                                              sim::MakerSim::sha256_hex(sim.sidecar_archive()));
    // A build without a digest refreshes nothing either.
    ctx->settings.sidecar_sha256.clear();
    feishu::sync_sidecar(*ctx);
    EXPECT_FALSE(fs::exists(folder / "src"));
    EXPECT_EQ(downloads(), 2u);  // tried again at every start
}

TEST_F(SidecarSync, AMarkerEqualAfterTrimmingDownloadsNothing) {
    // Trimmed of its two spaces and its line ending, the marker equals VERSION. Compared as it
    // stands it would differ, and the refresh would fetch an archive whose version is already in
    // place.
    write_text(folder / ".version", std::string("  ") + VERSION + "\r\n");
    serve(make_raw_zip({{"src/index.js", "new"}}));
    feishu::sync_sidecar(*ctx);
    EXPECT_EQ(downloads(), 0u);
    // A folder that is up to date is not reported at all, not even as ok.
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_FALSE(fs::exists(folder / "src"));
}

TEST_F(SidecarSync, WithoutAScriptFolderNothingHappens) {
    serve(make_raw_zip({{"src/index.js", "new"}}));
    // Three cases follow one another: the script folder is missing, a plain file stands in its
    // place, and there is no application data folder at all. None of them may lead to a download
    // or an event.
    feishu::sync_sidecar(*ctx);
    write_text(folder, "a file where the folder would be");
    feishu::sync_sidecar(*ctx);
    fake.folders.app_data.reset();
    feishu::sync_sidecar(*ctx);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_TRUE(telemetry.events.empty());
}

TEST_F(SidecarSync, ANotFoundArchiveIsAStatusFailure) {
    fs::create_directories(folder);
    sim.script("GET", ARCHIVE_PATH, sim::Reply{404, R"({"detail":"Not Found"})"});
    feishu::sync_sidecar(*ctx);
    ASSERT_EQ(telemetry.events.size(), 1u);
    const std::string url = sim.base_url() + ARCHIVE_PATH;
    // The tail of the message comes from the shared helper, so this test pins the prefix, the
    // status and the address and not the helper's wording.
    EXPECT_EQ(*telemetry.events[0].error, "download status: " + http::status_error_text(404, url));
    // A failed download must not leave a marker, since a marker equal to VERSION would stop later
    // refreshes.
    EXPECT_FALSE(fs::exists(folder / ".version"));
}

// An entry that cannot be written ends the refresh: the earlier entries stay
// and the marker keeps its old content, so the next start tries again.
TEST_F(SidecarSync, AnEntryThatCannotBeWrittenLeavesTheMarker) {
    write_text(folder / ".version", "0.1.0");
    fs::create_directories(folder / "src" / "busy.js");  // a folder where a file should go
    // Entries are written in archive order: `a.js` comes before the blocked entry and is written,
    // while `c.js` comes after it and is never reached.
    serve(make_raw_zip({{"src/a.js", "a"}, {"src/busy.js", "b"}, {"src/c.js", "c"}}));
    feishu::sync_sidecar(*ctx);
    EXPECT_EQ(read_text(folder / "src" / "a.js"), "a");
    EXPECT_FALSE(fs::exists(folder / "src" / "c.js"));
    EXPECT_EQ(read_text(folder / ".version"), "0.1.0");
    ASSERT_EQ(telemetry.events.size(), 1u);
    // The message joins the failed step, the full path and the system's text for opening a folder
    // as a file.
    EXPECT_EQ(*telemetry.events[0].error,
              "create " + (folder / "src" / "busy.js").string() + ": Is a directory");
}

TEST(SidecarEntries, Targets) {
    struct Case {
        const char* name;
        std::optional<fs::path> target;
    };
    // A target is relative to the script folder, and no target means that the entry is skipped.
    // Both slashes separate parts, and dots are resolved before the first part is compared with
    // `node`: "x/../Node/node.exe" becomes "Node/node.exe" and is refused, while "src/Node/x"
    // passes because the name is not in first place. "a/../b" stays inside and gives "b",
    // "a/../../x" climbs out, and "a/.." leaves nothing to write. A colon is refused wherever it
    // stands.
    const Case cases[] = {
        {"src/index.js", fs::path("src") / "index.js"},
        {"src\\index.js", fs::path("src") / "index.js"},
        {"node_modules/x.js", fs::path("node_modules") / "x.js"},
        {"nodes/x", fs::path("nodes") / "x"},
        {"a/../b", fs::path("b")},
        {"node", std::nullopt},
        {"node/", std::nullopt},
        {"./node/x", std::nullopt},
        // Names that Windows resolves to the same folder `node`.
        {"Node/node.exe", std::nullopt},
        {"NODE\\node.exe", std::nullopt},
        {"nOdE", std::nullopt},
        {"node./node.exe", std::nullopt},
        {"node ./x", std::nullopt},
        {"x/../Node/node.exe", std::nullopt},
        {"Node_modules/x.js", fs::path("Node_modules") / "x.js"},
        {"src/Node/x", fs::path("src") / "Node" / "x"},
        {"nodex/x", fs::path("nodex") / "x"},
        {".node/x", fs::path(".node") / "x"},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"/x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"c:/x", std::nullopt},
        {"file.txt:stream", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(feishu::sidecar_entry_target(c.name), c.target) << c.name;
    // The length is passed because a plain C string would end at the NUL and test only "a", which
    // is an acceptable name.
    EXPECT_EQ(feishu::sidecar_entry_target(std::string_view("a\0b", 3)), std::nullopt);
}

// A link inside the script folder, where an entry or one of its folders
// goes, is replaced by a real file or folder; nothing is written through it.
TEST(SidecarEntries, LinksInTheFolderAreReplacedNeverFollowed) {
    // A dangling link is a case of its own because `exists` follows links and reports such a link
    // as absent, although it still occupies the name.
    enum class Link { ToFolder, ToFile, Dangling };
    // A folder entry has a name that ends in a slash, no content and the Unix mode of a directory.
    const ZipEntry folder_entry{"lib/deeper/", "", Method::Store, 040755};
    struct Case {
        const char* what;
        const char* link;  // relative to the script folder, pointing outside it
        Link kind;
        std::vector<ZipEntry> entries;
        // Left empty where the archive has only folders; the checks on links and on the outside
        // folder still apply.
        std::vector<std::pair<const char*, const char*>> written;  // file, content
    };
    const Case cases[] = {
        {"parent folder", "linked", Link::ToFolder, {{"linked/x.txt", "x"}}, {{"linked/x.txt", "x"}}},
        {"deeper parent folder", "lib/deeper", Link::ToFolder, {{"lib/deeper/y.txt", "y"}}, {{"lib/deeper/y.txt", "y"}}},
        {"grandparent folder", "a", Link::ToFolder, {{"a/b/c/d.txt", "d"}}, {{"a/b/c/d.txt", "d"}}},
        {"folder entry, then a file", "lib/deeper", Link::ToFolder, {folder_entry, {"lib/deeper/y.txt", "y"}},
         {{"lib/deeper/y.txt", "y"}}},
        {"folder entry alone", "lib/deeper", Link::ToFolder, {folder_entry, {"lib/deeper/sub/", "", Method::Store, 040755}},
         {}},
        {"parent linked to a file", "src", Link::ToFile, {{"src/index.js", "s"}}, {{"src/index.js", "s"}}},
        {"dangling parent", "gone", Link::Dangling, {{"gone/z.txt", "z"}}, {{"gone/z.txt", "z"}}},
        {"the file's own place", "file-link.js", Link::ToFile, {{"file-link.js", "f"}}, {{"file-link.js", "f"}}},
        {"backslash names", "linked", Link::ToFolder, {{"linked\\w.txt", "w"}}, {{"linked/w.txt", "w"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path folder = tmp.path() / "sidecar", outside = tmp.path() / "outside";
        write_text(outside / "target.js", "outside");
        // Only the parents are created, because the last part of the path has to be free for the
        // link itself.
        fs::create_directories((folder / c.link).parent_path());
        switch (c.kind) {
            case Link::ToFolder: fs::create_directory_symlink(outside, folder / c.link); break;
            case Link::ToFile: fs::create_symlink(outside / "target.js", folder / c.link); break;
            // The target is never created. An extraction that followed the link would make it
            // inside `outside`, where the listing below would show it.
            case Link::Dangling: fs::create_directory_symlink(outside / "missing", folder / c.link); break;
        }

        // Extraction is called directly on bytes in memory, so no digest, marker or download takes
        // part in this test.
        ASSERT_TRUE(feishu::extract_sidecar_archive(make_raw_zip(c.entries), folder).ok());

        // The outside folder is as it was.
        std::vector<fs::path> there;
        for (const auto& e : fs::recursive_directory_iterator(outside)) there.push_back(e.path());
        // An entry written through the link would appear as an additional path here, or would
        // change the text that is checked next.
        EXPECT_EQ(there, std::vector<fs::path>{outside / "target.js"});
        EXPECT_EQ(read_text(outside / "target.js"), "outside");
        // Inside: no link is left, and each file holds its entry.
        for (const auto& e : fs::recursive_directory_iterator(folder)) EXPECT_FALSE(e.is_symlink()) << e.path();
        EXPECT_FALSE(fs::is_symlink(folder / c.link));
        for (const auto& [name, content] : c.written) {
            // The status is taken without following links; otherwise a link to a regular file
            // would pass as one.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
            EXPECT_EQ(read_text(folder / name), content) << name;
        }
    }
}

// A file that shares its content with a file outside (a hard link) is
// replaced by a file of its own.
TEST(SidecarEntries, AHardLinkedFileIsReplacedNotWrittenInto) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "sidecar", outside = tmp.path() / "outside.js";
    write_text(outside, "outside");
    fs::create_directories(folder / "src");
    // Both names now stand for the same file on disk. The inner one is not a symbolic link, so a
    // check for links cannot notice it, and opening it for writing would change the outside file
    // as well.
    fs::create_hard_link(outside, folder / "src" / "index.js");

    ASSERT_TRUE(feishu::extract_sidecar_archive(make_raw_zip({{"src/index.js", "new script"}}), folder).ok());
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_EQ(read_text(folder / "src" / "index.js"), "new script");
    // A count of 1 shows that the inner name has a file of its own and no longer shares the
    // outside one.
    EXPECT_EQ(fs::hard_link_count(folder / "src" / "index.js"), 1u);
}

TEST(SidecarEntries, ABrokenArchive) {
    TempDir tmp;
    EXPECT_EQ(feishu::extract_sidecar_archive("", tmp.path()).error().rfind("zip open: ", 0), 0u);
    // The text begins with the signature of a zip entry but has no valid structure behind it. The
    // reader may give up on opening the archive or on its first entry, so both prefixes are
    // accepted.
    auto r = feishu::extract_sidecar_archive("PK\x03\x04 not really a zip at all", tmp.path());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("zip open: ") || r.error().starts_with("zip entry: ")) << r.error();
}

}  // namespace
}  // namespace velmora::testing
