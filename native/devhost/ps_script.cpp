// The statements of the plugin install's elevated script, performed on the
// development host: variables holding single-quoted literals or Join-Path,
// `if ([-not] (Test-Path -LiteralPath $x)) { ... }`, New-Item -ItemType
// Directory, Remove-Item -Recurse -Force and Expand-Archive -Force (zip read
// with libarchive). Writing under "C:\Program Files" needs the elevated mark,
// as on Windows. Any other statement is an error.
#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "winhost.hpp"

namespace winhost {
namespace {

namespace fs = std::filesystem;

// Length of a PowerShell single-quote character at i (U+0027, U+2018,
// U+2019, U+201A, U+201B), or 0.
std::size_t quote_len(const std::string& s, std::size_t i) {
    if (i < s.size() && s[i] == '\'') return 1;
    // In UTF-8, U+2018 to U+201B are the bytes E2 80 98 to E2 80 9B, so only the third byte varies
    // and the length is 3.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(s[i + 2]);
        if (c >= 0x98 && c <= 0x9B) return 3;
    }
    return 0;
}

// Carries the text of a failed statement out of nested calls to run_ps_script, which turns it into
// stderr output and exit code 1.
struct ScriptError {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw ScriptError{std::move(message)}; }

// Needs a letter, a colon and a slash of either kind: "C:\x" and "C:/x" match, a bare "C:" does
// not.
bool is_windows_path(const std::string& p) {
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// host_path drops the drive letter, so this is where "C:\Program Files" lands.
fs::path program_files() { return home() / "Program Files"; }

// Compares the path texts only, so neither path has to exist. The root itself counts as under,
// since its relative path is ".". A sibling such as "Program Files (x86)" gives a path starting
// with ".." and does not count.
bool under(const fs::path& p, const fs::path& root) {
    const auto rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// Takes the script's spelling for the message and the host path for the test. Call it before
// changing anything on disk.
void check_write(const std::string& shown, const fs::path& p) {
    if (!elevated() && under(p, program_files())) fail("Access to the path '" + shown + "' is denied.");
}

// The shape of a decides the separator: "C:\Program Files" and "X" give "C:\Program Files\X",
// while "/tmp" and "X" give "/tmp/X". A slash already at the end of a is not doubled.
std::string join_path(const std::string& a, const std::string& b) {
    const char sep = is_windows_path(a) ? '\\' : '/';
    if (!a.empty() && (a.back() == '\\' || a.back() == '/')) return a + b;
    return a + sep + b;
}

// Expand-Archive -LiteralPath zip -DestinationPath dst -Force.
void expand_archive(const std::string& zip_text, const std::string& dst_text) {
    const fs::path zip = host_path(zip_text), dst = host_path(dst_text);
    std::error_code ec;
    if (!fs::is_regular_file(zip, ec))
        fail("The path '" + zip_text + "' either does not exist or is not a valid file system path.");
    if (zip.extension() != ".zip" && zip.extension() != ".ZIP")
        fail("." + zip.extension().string() + " is not a supported archive file format. .zip is the only supported "
             "archive file format.");
    // Tested before the destination is created, so a refused extraction leaves no empty folder
    // behind.
    check_write(dst_text, dst);
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_filter_all(a);
    // Frees the reader on every way out, including the exceptions thrown by fail. The libarchive
    // error text is copied into a std::string before the throw, so it outlives the reader.
    struct Closer {
        archive* a;
        ~Closer() { archive_read_free(a); }
    } closer{a};
    if (archive_read_open_filename(a, zip.c_str(), 10240) != ARCHIVE_OK)
        fail("New-Object : Exception calling \".ctor\": \"End of Central Directory record could not be found.\" (" +
             std::string(archive_error_string(a) ? archive_error_string(a) : "unreadable archive") + ")");
    fs::create_directories(dst, ec);
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // On Linux a backslash is an ordinary file name character, so "..\x" would pass as one
        // plain name unless converted before the checks below.
        for (auto& c : name)
            if (c == '\\') c = '/';
        // Normalising first folds inner steps: "a/../b" becomes "b" and is accepted, "a/../../b"
        // becomes "../b" and is refused.
        const fs::path rel = fs::path(name).lexically_normal();
        if (rel.empty() || rel.is_absolute() || (!rel.empty() && *rel.begin() == ".."))
            fail("The path '" + name + "' is outside the destination folder '" + dst_text + "'.");
        const fs::path target = dst / rel;
        // A trailing slash marks a folder even when the entry's file type does not say so.
        if (name.ends_with("/") || archive_entry_filetype(entry) == AE_IFDIR) {
            fs::create_directories(target, ec);
            continue;
        }
        // Archives may list a file without listing its folder first. If the folder cannot be made,
        // opening the file below fails and reports it.
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) fail("Could not write '" + target.string() + "'.");
        const void* buf;
        size_t size;
        la_int64_t offset;
        int r;
        while ((r = archive_read_data_block(a, &buf, &size, &offset)) == ARCHIVE_OK)
            out.write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
        if (r != ARCHIVE_EOF) fail("Could not read '" + name + "' from the archive: " + archive_error_string(a));
    }
    // Only ARCHIVE_EOF means the list was read to its end; a warning also stops the loop and lands
    // here. Entries already extracted stay on disk.
    if (rc != ARCHIVE_EOF) fail(std::string("The archive is damaged: ") + archive_error_string(a));
}

// Runs a script one line at a time, each line being a whole statement, an if header or a closing
// brace. Variables live in vars_ for the life of the object, so use a new one for each script.
class Interpreter {
public:
    void run(const std::string& script) {
        std::istringstream lines(script);
        std::string line;
        // Holds the depth of the outermost false block, 0 when running. With a false if at depth 1
        // and another if inside it, the inner brace closes depth 2 and changes nothing; the brace
        // at depth 1 resets this to 0.
        int skip_depth = 0;  // inside an if-block whose condition was false
        int depth = 0;
        while (std::getline(lines, line)) {
            // getline removes only the line feed and trim only blanks and tabs, so the carriage
            // return of a Windows line ending has to go here or no pattern would match.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string s = trim(line);
            if (s.empty()) continue;
            if (s == "}") {
                if (depth == 0) fail("Unexpected token '}' in expression or statement.");
                if (skip_depth == depth) skip_depth = 0;
                --depth;
                continue;
            }
            std::smatch m;
            static const std::regex if_re(R"(^if \((-not \()?Test-Path -LiteralPath \$(\w+)(\))?\) \{$)");
            if (std::regex_match(s, m, if_re)) {
                ++depth;
                // Skipped blocks still count towards depth, but their conditions are not
                // evaluated, because they may use variables set only inside the skipped part.
                if (skip_depth) continue;
                // Group 1 is the opening "-not (" and group 3 its extra closing parenthesis; one
                // without the other is an error.
                if (m[1].matched != m[3].matched) fail("Missing closing ')' in expression.");
                std::error_code ec;
                const bool exists = fs::exists(host_path(var(m[2])), ec);
                // Without -not, a missing path skips the block (false equals false); with -not, an
                // existing path does (true equals true).
                if (exists == m[1].matched) skip_depth = depth;
                continue;
            }
            if (skip_depth) continue;
            statement(s);
        }
        if (depth != 0) fail("Missing closing '}' in statement block or type definition.");
    }

private:
    static std::string trim(const std::string& s) {
        const auto b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return {};
        return s.substr(b, s.find_last_not_of(" \t") - b + 1);
    }

    // An unset name ends the script instead of giving an empty path to a file operation.
    std::string var(const std::string& name) const {
        auto it = vars_.find(name);
        if (it == vars_.end()) fail("The variable '$" + name + "' cannot be retrieved because it has not been set.");
        return it->second;
    }

    void statement(const std::string& s) {
        std::smatch m;
        static const std::regex assign_re(R"(^\$(\w+)\s*=\s*(.*)$)");
        static const std::regex join_re(R"(^Join-Path \$(\w+) \$(\w+)$)");
        static const std::regex new_item_re(R"(^New-Item -ItemType Directory -Force -Path \$(\w+) \| Out-Null$)");
        static const std::regex remove_re(R"(^Remove-Item -LiteralPath \$(\w+) -Recurse -Force$)");
        static const std::regex expand_re(R"(^Expand-Archive -LiteralPath \$(\w+) -DestinationPath \$(\w+) -Force$)");
        if (std::regex_match(s, m, assign_re)) {
            const std::string name = m[1], value = m[2];
            std::string text;
            std::size_t used = 0;
            std::smatch j;
            // The literal must fill the whole value: for 'a' + 'b' the parser stops after 3
            // characters, so the value is refused rather than cut to a.
            if (ps_quoted_literal(value, 0, text, used) && used == value.size()) {
                vars_[name] = text;
            } else if (std::regex_match(value, j, join_re)) {
                // Joined from the values at this moment; assigning either variable later does not
                // change the result.
                vars_[name] = join_path(var(j[1]), var(j[2]));
            } else {
                fail("The term '" + value + "' is not simulated by the development host.");
            }
            return;
        }
        if (std::regex_match(s, m, new_item_re)) {
            const std::string p = var(m[1]);
            check_write(p, host_path(p));
            std::error_code ec;
            fs::create_directories(host_path(p), ec);
            if (ec) fail("New-Item : " + ec.message());
            return;
        }
        if (std::regex_match(s, m, remove_re)) {
            const std::string p = var(m[1]);
            std::error_code ec;
            // Existence comes before permission, so a missing path is reported as missing even
            // without the elevated mark.
            if (!fs::exists(host_path(p), ec))
                fail("Cannot find path '" + p + "' because it does not exist.");
            check_write(p, host_path(p));
            fs::remove_all(host_path(p), ec);
            if (ec) fail("Remove-Item : " + ec.message());
            return;
        }
        if (std::regex_match(s, m, expand_re)) return expand_archive(var(m[1]), var(m[2]));
        fail("The term '" + s + "' is not simulated by the development host.");
    }

    std::map<std::string, std::string> vars_;
};

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// "C:\Program Files\X" becomes "Program Files/X" under home(). The first three characters are
// dropped because appending a path with a leading slash would replace home() instead of extending
// it. Other paths pass unchanged.
fs::path host_path(const std::string& p) {
    if (is_windows_path(p)) {
        std::string rest = p.substr(3);
        for (auto& c : rest)
            if (c == '\\') c = '/';
        return home() / rest;
    }
    return fs::path(p);
}

// Reads one literal starting at at and sets used to its length with both quotes. For 'it''s' that
// gives the value it's and used 7. On false, value may hold part of the text and used is not set.
bool ps_quoted_literal(const std::string& text, std::size_t at, std::string& value, std::size_t& used) {
    std::size_t q = quote_len(text, at);
    if (!q) return false;
    value.clear();
    std::size_t i = at + q;
    while (i < text.size()) {
        const std::size_t here = quote_len(text, i);
        if (!here) {
            value += text[i++];
            continue;
        }
        const std::size_t next = quote_len(text, i + here);
        // The two quotes need not be the same character; the second one is kept.
        if (next) {  // a doubled quote stands for one
            value += text.substr(i + here, next);
            i += here + next;
            continue;
        }
        used = i + here - at;
        return true;
    }
    return false;
}

// Turns Base64 into UTF-16LE bytes and those into UTF-8. "YQA=" gives the bytes 61 00, which is
// "a". On false, script keeps its old content.
bool decode_encoded_command(const std::string& base64, std::string& script) {
    std::string bytes;
    int bits = 0, acc = 0;
    for (char c : base64) {
        if (c == '=') break;
        const int v = base64_value(c);
        if (v < 0) return false;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already used remain in acc above the current ones, hence the mask.
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // UTF-16 units take two bytes each, so an odd count cannot be valid.
    if (bytes.size() % 2) return false;
    script.clear();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // A surrogate pair makes one character: D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of 2 passes the second half.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (u < 0x80) {
            script += static_cast<char>(u);
        } else if (u < 0x800) {
            script += static_cast<char>(0xC0 | (u >> 6));
            script += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            // U+2019 becomes E2 80 99 here, the form quote_len looks for.
            script += static_cast<char>(0xE0 | (u >> 12));
            script += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            script += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            script += static_cast<char>(0xF0 | (u >> 18));
            script += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            script += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            script += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return true;
}

int run_ps_script(const std::string& script, Io& io) {
    // With an empty home, "C:\x" would turn into a path relative to the current directory.
    if (home().empty()) {
        io.err = "powershell stand-in: VELMORA_WINHOST_HOME is not set\r\n";
        return 1;
    }
    try {
        // Statements done before a failure are not undone.
        Interpreter().run(script);
    } catch (const ScriptError& e) {
        io.err = e.message + "\r\n";
        return 1;
    }
    return 0;
}

}  // namespace winhost
