// cmd.exe: runs the command line after /c. Commands are separated by the
// operators &, && and ||; `^` escapes the next character and double quotes
// protect operators, as in the real interpreter. `reg` runs in-process; any
// other program is looked up on PATH. The exit code is the last command's.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/windows_cmdline.hpp"
#include "winhost.hpp"

extern char** environ;

namespace winhost {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Segment {
    std::string op;    // the operator before this command ("" for the first)
    std::string text;  // the command as written
};

// Splits the line at operators outside double quotes. Nothing when the line
// uses what this stand-in does not do (pipes, redirection).
bool split_line(const std::string& line, std::vector<Segment>& out, std::string& error) {
    Segment cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            cur.text += c;
            continue;
        }
        if (quoted) {
            cur.text += c;
            continue;
        }
        if (c == '^') {
            if (i + 1 < line.size()) cur.text += line[++i];
            continue;
        }
        if (c == '&' || c == '|') {
            std::string op(1, c);
            if (i + 1 < line.size() && line[i + 1] == c) op += line[++i];
            if (op == "|") {
                error = "velmora-winhost cmd: pipes are not supported\r\n";
                return false;
            }
            out.push_back(std::move(cur));
            cur = Segment{op, {}};
            continue;
        }
        if (c == '<' || c == '>') {
            error = "velmora-winhost cmd: redirection is not supported\r\n";
            return false;
        }
        cur.text += c;
    }
    out.push_back(std::move(cur));
    return true;
}

void flush(Io& io) {
    if (!io.out.empty()) (void)!::write(1, io.out.data(), io.out.size());
    if (!io.err.empty()) (void)!::write(2, io.err.data(), io.err.size());
    io.out.clear();
    io.err.clear();
}

int run_program(const std::vector<std::string>& argv, Io& io) {
    std::string name = lower(argv[0]);
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name == "reg") return reg_main({argv.begin() + 1, argv.end()}, io);
    flush(io);  // keep the order of what the children write
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
        io.err += "'" + argv[0] + "' is not recognized as an internal or external command,\r\n"
                  "operable program or batch file.\r\n";
        return 1;  // cmd.exe says 9009, which a Linux exit status cannot carry
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int cmd_main(const std::vector<std::string>& in, Io& io) {
    // The whole parameter text given as one argument ("/c reg ... & ...").
    std::vector<std::string> args = in;
    if (args.size() == 1 && args[0].size() > 3 && lower(args[0].substr(0, 3)) == "/c ")
        args = {args[0].substr(0, 2), args[0].substr(3)};
    std::size_t at = 0;
    while (at < args.size() && lower(args[at]) != "/c") {
        const std::string a = lower(args[at]);
        if (a != "/d" && a != "/q" && a != "/s") break;
        ++at;
    }
    if (at >= args.size() || lower(args[at]) != "/c") {
        io.err += "velmora-winhost cmd: only `cmd /c <command line>` is supported\r\n";
        return 1;
    }
    ++at;
    // One argument after /c is the command line itself (`cmd /c "a & b"` from
    // a shell). Several are the pieces of a line that the caller's runtime
    // split: put it back together, keeping operators that stood alone.
    std::string line;
    if (args.size() - at == 1) {
        line = args[at];
    } else {
        for (std::size_t i = at; i < args.size(); ++i) {
            if (!line.empty()) line += ' ';
            const std::string& a = args[i];
            if (a == "&" || a == "&&" || a == "||") line += a;
            else velmora::platform::append_windows_arg(line, a, "&|<>^");
        }
    }

    std::vector<Segment> segments;
    std::string error;
    if (!split_line(line, segments, error)) return io.err += error, 1;
    int code = 0;
    for (const auto& seg : segments) {
        const auto argv = velmora::platform::split_windows_args(seg.text);
        if (argv.empty()) {
            if (seg.op.empty() && segments.size() == 1) return 0;  // nothing to run
            io.err += (seg.op.empty() ? segments[1].op : seg.op) + " was unexpected at this time.\r\n";
            return 255;
        }
        if (seg.op == "&&" && code != 0) continue;
        if (seg.op == "||" && code == 0) continue;
        code = run_program(argv, io);
    }
    return code;
}

}  // namespace winhost
