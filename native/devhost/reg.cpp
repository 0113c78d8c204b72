// reg.exe: query, add and delete on a file-backed HKCU, with reg.exe's exit
// codes and output layout. The hive is a JSON file under the stand-ins'
// home, changed under an exclusive lock so concurrent runs lose nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "winhost.hpp"

namespace winhost {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr const char* kDone = "The operation completed successfully.\r\n\r\n";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequal(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// The verb appears in capitals, so "add" yields "REG ADD /?".
std::string syntax_error(const std::string& verb) {
    std::string v = verb;
    std::transform(v.begin(), v.end(), v.begin(), ::toupper);
    return "ERROR: Invalid syntax.\r\nType \"REG " + v + " /?\" for usage.\r\n";
}

// "HKCU\Software\X" -> "HKEY_CURRENT_USER\Software\X"; nothing for an unknown root.
std::optional<std::string> full_key(const std::string& key) {
    // Long names are listed too, so a key already written in full, in any case, comes back with
    // its root in the standard spelling.
    static const std::pair<const char*, const char*> roots[] = {
        {"HKCU", "HKEY_CURRENT_USER"}, {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},
        {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
        {"HKCR", "HKEY_CLASSES_ROOT"}, {"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT"},
        {"HKU", "HKEY_USERS"}, {"HKEY_USERS", "HKEY_USERS"}};
    // Trailing backslashes go first, so "HKCU\Software\" and "HKCU\Software" name the same entry.
    std::string k = key;
    while (!k.empty() && k.back() == '\\') k.pop_back();
    const auto slash = k.find('\\');
    const std::string root = k.substr(0, slash);
    for (const auto& [abbr, name] : roots)
        if (iequal(root, abbr)) return std::string(name) + (slash == std::string::npos ? "" : k.substr(slash));
    return std::nullopt;
}

// The hive file, locked for the life of the object.
class Hive {
public:
    // Waits for the lock before reading. Reading first would let another process save in between,
    // and this object's save would then overwrite that change.
    explicit Hive(const fs::path& dir) : path_(dir / "registry.json") {
        fs::create_directories(dir);
        // The lock sits on its own file because save replaces registry.json by a rename; a lock on
        // the replaced file would not hold back a process opening the new one.
        lock_ = ::open((dir / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        std::ifstream in(path_);
        if (in) {
            try {
                data = Json::parse(in);
            } catch (const Json::exception&) {
                // Content that does not parse, or is not an object, counts as an empty hive.
                data = Json::object();
            }
        }
        if (!data.is_object()) data = Json::object();
    }
    // Closing the descriptor releases the lock.
    ~Hive() {
        if (lock_ >= 0) ::close(lock_);
    }

    // Changes to data reach the disk only through this call. The inner block closes the stream, so
    // the temporary file is flushed before the rename puts it in place in one step. The temporary
    // name is fixed, so the lock must be held.
    void save() {
        const fs::path tmp = path_.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << data.dump(2);
        }
        fs::rename(tmp, path_);
    }

    // The stored spelling of a key, matched without regard to case.
    std::optional<std::string> find_key(const std::string& key) const {
        for (const auto& [k, v] : data.items())
            if (iequal(k, key)) return k;
        return std::nullopt;
    }
    // An existing key keeps its values. ordered_json stores objects as vectors, so the returned
    // reference is good only until another key is added or erased.
    Json& ensure_key(const std::string& key) {
        // Parents exist implicitly: only the named key gets an entry.
        if (auto k = find_key(key)) return data[*k];
        return data[key] = Json::object();
    }
    // Returns the stored spelling, which callers need because indexing the JSON is case-sensitive.
    static std::optional<std::string> find_value(const Json& values, const std::string& name) {
        for (const auto& [k, v] : values.items())
            if (iequal(k, name)) return k;
        return std::nullopt;
    }
    // Keys below `key` at any depth, and whether the key or one below exists.
    std::vector<std::string> below(const std::string& key) const {
        std::vector<std::string> out;
        // The added backslash keeps "Software\XY" from counting as below "Software\X".
        const std::string prefix = lower(key) + "\\";
        for (const auto& [k, v] : data.items())
            if (lower(k).rfind(prefix, 0) == 0) out.push_back(k);
        return out;
    }

    // Flat map from full key path to its values, each value name holding an object with "type" and
    // "data". Data is a number for REG_DWORD and a string for the other types add accepts.
    Json data = Json::object();

private:
    fs::path path_;
    int lock_ = -1;
};

// The optionals tell a switch that was not given from one given with an empty string; without /v a
// command works on the whole key.
struct Parsed {
    std::string key;
    std::optional<std::string> value;  // /v
    std::string type = "REG_SZ";       // /t
    std::optional<std::string> data;   // /d
    bool force = false;                // /f
};

// Expects the verb in args[0] and the key in args[1]. Gives nothing for an unknown switch or one
// lacking its argument.
std::optional<Parsed> parse(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    Parsed p;
    p.key = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        // Moves the loop's own index, so the argument is not read again as a switch. It is taken
        // as it stands: in "/d /f" the data is "/f".
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "/v") {
            if (!(p.value = next())) return std::nullopt;
        } else if (a == "/t") {
            auto t = next();
            if (!t) return std::nullopt;
            p.type = *t;
            // add compares the type in capitals, so "reg_dword" works too.
            std::transform(p.type.begin(), p.type.end(), p.type.begin(), ::toupper);
        } else if (a == "/d") {
            if (!(p.data = next())) return std::nullopt;
        } else if (a == "/f") {
            p.force = true;
        } else {
            return std::nullopt;
        }
    }
    return p;
}

// v must hold both "type" and "data". A REG_DWORD of 255 is shown as 0xff.
std::string show_value(const std::string& name, const Json& v) {
    std::string data;
    if (v["type"] == "REG_DWORD") {
        std::ostringstream s;
        s << "0x" << std::hex << v["data"].get<std::uint32_t>();
        data = s.str();
    } else {
        data = v["data"].get<std::string>();
    }
    return "    " + name + "    " + v["type"].get<std::string>() + "    " + data + "\r\n";
}

// "0x10" gives 16 and "010" gives 10, as a leading zero does not mean octal. A bare "0x" is
// refused, since it is too short for hex and x is no decimal digit.
std::optional<std::uint32_t> parse_dword(const std::string& s) {
    if (s.empty()) return std::nullopt;
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty()) return std::nullopt;
    // strtoull would accept signs, leading blanks and trailing text, so the digits are checked
    // first.
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    const unsigned long long n = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // 4294967295 is the largest value accepted. Numbers too big for strtoull come back as its
    // maximum and are refused here too.
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Asks the (Yes/No) question of a command given without /f.
bool confirm(const std::string& question, Io& io) {
    io.out += question + " (Yes/No)? ";
    std::string answer;
    // End of input counts as no.
    if (!std::getline(std::cin, answer)) return false;
    answer = lower(answer);
    return answer == "y" || answer == "yes";
}

int query(Hive& hive, const Parsed& p, const std::string& key, Io& io) {
    auto k = hive.find_key(key);
    const auto subkeys = hive.below(key);
    if (p.value) {
        // The comma operator appends the message and then makes 1 the return value; the same form
        // is used throughout the commands.
        if (!k) return io.err += kNotFound, 1;
        const Json& values = hive.data[*k];
        auto name = Hive::find_value(values, *p.value);
        if (!name) return io.err += kNotFound, 1;
        io.out += "\r\n" + *k + "\r\n" + show_value(*name, values[*name]) + "\r\n";
        return 0;
    }
    // A key without an entry of its own still exists if something is stored below it.
    if (!k && subkeys.empty()) return io.err += kNotFound, 1;
    io.out += "\r\n" + (k ? *k : key) + "\r\n";
    if (k)
        for (const auto& [name, v] : hive.data[*k].items()) io.out += show_value(name, v);
    io.out += "\r\n";
    // Direct children only, as reg.exe lists them.
    std::vector<std::string> children;
    for (const auto& s : subkeys) {
        // Lowering the case keeps the length, so the key as typed cuts at the right place even if
        // the stored spelling differs.
        const auto rest = s.substr(key.size() + 1);
        const std::string child = key + "\\" + rest.substr(0, rest.find('\\'));
        // Entries for "X\A" and "X\A\B" both lead to the child "X\A", which is listed once.
        if (std::none_of(children.begin(), children.end(), [&](auto& c) { return iequal(c, child); }))
            children.push_back(child);
    }
    for (const auto& c : children) io.out += c + "\r\n";
    return 0;
}

int add(Hive& hive, const Parsed& p, const std::string& key, Io& io) {
    if (!p.value) {
        hive.ensure_key(key);
        hive.save();
        io.out += kDone;
        return 0;
    }
    Json entry;
    entry["type"] = p.type;
    // A missing /d stores an empty string, or 0 for REG_DWORD.
    const std::string data = p.data.value_or("");
    if (p.type == "REG_SZ" || p.type == "REG_EXPAND_SZ") {
        entry["data"] = data;
    } else if (p.type == "REG_DWORD") {
        auto n = parse_dword(data.empty() ? "0" : data);
        if (!n) return io.err += syntax_error("add"), 1;
        entry["data"] = *n;
    } else {
        return io.err += syntax_error("add"), 1;
    }
    // Reached only once type and data are valid, so a bad command adds no key. Until save, the new
    // key exists in memory only, and a refused overwrite leaves the file alone.
    Json& values = hive.ensure_key(key);
    auto existing = Hive::find_value(values, *p.value);
    if (existing && !p.force && !confirm("Value " + *p.value + " exists, overwrite", io)) {
        io.out += "The operation was cancelled by the user.\r\n";
        return 0;
    }
    // Overwriting keeps the stored spelling of the name, so "Path" and "PATH" do not become two
    // values.
    values[existing.value_or(*p.value)] = entry;
    hive.save();
    io.out += kDone;
    return 0;
}

int remove(Hive& hive, const Parsed& p, const std::string& key, Io& io) {
    auto k = hive.find_key(key);
    auto subkeys = hive.below(key);
    if (p.value) {
        if (!k) return io.err += kNotFound, 1;
        auto name = Hive::find_value(hive.data[*k], *p.value);
        if (!name) return io.err += kNotFound, 1;
        if (!p.force && !confirm("Delete the registry value " + *p.value, io)) return 1;
        // The key's entry stays even when its last value is gone.
        hive.data[*k].erase(*name);
    } else {
        if (!k && subkeys.empty()) return io.err += kNotFound, 1;
        if (!p.force && !confirm("Permanently delete the registry key " + key, io)) return 1;
        if (k) hive.data.erase(*k);
        // Keys are stored flat, so erasing the parent does not remove those below it. subkeys is a
        // copy and is unaffected by the erasing.
        for (const auto& s : subkeys) hive.data.erase(s);
    }
    hive.save();
    io.out += kDone;
    return 0;
}

}  // namespace

// An empty path stands for a variable that is unset or empty; callers test for it before using the
// result.
fs::path home() {
    const char* h = std::getenv("VELMORA_WINHOST_HOME");
    return h && *h ? fs::path(h) : fs::path();
}

// Only the exact text "1" counts; start_process_elevated sets it for the child it starts.
bool elevated() {
    const char* e = std::getenv("VELMORA_WINHOST_ELEVATED");
    return e && std::string(e) == "1";
}

// Syntax, key, home and permission are checked before the Hive is made, so a refused command
// neither waits for the lock nor creates files.
int reg_main(const std::vector<std::string>& args, Io& io) {
    if (args.empty()) return io.err += "ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n", 1;
    const std::string verb = lower(args[0]);
    if (verb != "query" && verb != "add" && verb != "delete")
        return io.err += "ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n", 1;
    auto p = parse(args);
    if (!p) return io.err += syntax_error(verb), 1;
    auto key = full_key(p->key);
    if (!key) return io.err += "ERROR: Invalid key name.\r\nType \"REG " + verb + " /?\" for usage.\r\n", 1;
    const fs::path dir = home();
    if (dir.empty()) return io.err += "ERROR: VELMORA_WINHOST_HOME is not set.\r\n", 1;
    // HKCU\SOFTWARE\Policies is writable by administrators only when the
    // home holds the marker file `policies-need-admin` (as on a real machine
    // for a standard user).
    if (verb != "query" && fs::exists(dir / "policies-need-admin") && !elevated()) {
        // full_key has already expanded HKCU, so one lower-case spelling covers both forms. The
        // backslash in the prefix test leaves a key such as "PoliciesX" alone.
        const std::string policies = "hkey_current_user\\software\\policies";
        const std::string k = lower(*key);
        if (k == policies || k.rfind(policies + "\\", 0) == 0) return io.err += "ERROR: Access is denied.\r\n", 1;
    }
    try {
        // Lives until the command returns, so the lock covers reading, any question to the user
        // and saving.
        Hive hive(dir);
        if (verb == "query") return query(hive, *p, *key, io);
        if (verb == "add") return add(hive, *p, *key, io);
        return remove(hive, *p, *key, io);
    } catch (const std::exception& e) {
        io.err += std::string("ERROR: ") + e.what() + "\r\n";
        return 1;
    }
}

}  // namespace winhost
