// The bridge script archive's extraction. Every run extracts the input into
// a fresh folder that already holds links to a folder outside it (to a
// folder, at two depths; to a file, dangling) and a file hard-linked to one
// outside; nothing may be written outside the folder, and no link may be
// followed. The entry names the archive library lists are checked against
// the name rule on their own as well.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "feishu/sidecar_sync.hpp"
#include "fuzz_support.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const fs::path& base() {
    static const fs::path b = [] {
        std::string tmpl = (fs::temp_directory_path() / "velmora-fuzz-sidecar-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
        return fs::path(tmpl);
    }();
    return b;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_normal().lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// Each entry name of the archive (when libarchive can list it) as the
// extraction judges it.
void check_entry_names(std::string_view zip) {
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const char* raw = archive_entry_pathname(e);
            if (!raw) continue;
            const auto target = feishu::sidecar_entry_target(raw);
            if (!target) continue;
            FUZZ_CHECK(target->is_relative());
            FUZZ_CHECK(!target->has_root_name() && !target->has_root_directory());
            FUZZ_CHECK(inside(fs::path("/s") / *target, "/s"));
            FUZZ_CHECK(target->empty() || !feishu::names_node_folder(target->begin()->string()));
        }
    }
    archive_read_free(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view zip = fuzz::as_text(data, size);
    check_entry_names(zip);

    const fs::path root = base() / "run";
    const fs::path folder = root / "sidecar", outside = root / "outside";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(folder / "lib");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, folder / "linked");
    fs::create_symlink(outside / "target.js", folder / "file-link.js");
    fs::create_directory_symlink(outside, folder / "lib" / "deeper");
    std::ofstream(outside / "hard.js", std::ios::binary) << "outside";
    fs::create_hard_link(outside / "hard.js", folder / "hard.js");

    (void)feishu::extract_sidecar_archive(zip, folder);

    // Nothing outside: the outside folder holds its one file as it was, the
    // root holds the two folders.
    std::set<std::string> there;
    for (const auto& e : fs::directory_iterator(outside)) there.insert(e.path().filename().string());
    FUZZ_CHECK((there == std::set<std::string>{"hard.js"}));
    FUZZ_CHECK(read_text(outside / "hard.js") == "outside");
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root)) top.insert(e.path().filename().string());
    FUZZ_CHECK((top == std::set<std::string>{"outside", "sidecar"}));
    // Inside: no link but the planted ones (a file written in a link's place
    // replaces it), every path inside the folder.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        FUZZ_CHECK(inside(it->path(), folder));
        if (it->is_symlink()) {
            const auto rel = it->path().lexically_relative(folder);
            FUZZ_CHECK(rel == "linked" || rel == "file-link.js" || rel == "lib/deeper");
        }
    }
    fs::remove_all(root, ec);
    return 0;
}
