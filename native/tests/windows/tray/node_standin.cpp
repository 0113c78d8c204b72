// Stands in for node.exe running the bot bridge's script, for the tests that
// run the Windows program under Wine (no Windows build of Node.js is there).
// The program starts it as it starts the bundled node.exe: the script's path
// as the only argument, the bridge's line protocol on the standard streams.
// It waits for the start line and runs the steps listed in its app_id,
// separated by ";":
//   note:FILE   writes "pid <pid>" to FILE; later "stop" for each stop line
//               and "eof" at the end of its input
//   connect     {"event":"connected"}
//   linger      a stop line is answered with {"event":"stopped"} and the
//               process stays alive (neither the stop line nor the end of
//               its input ends it)
//   ignore-stop a stop line is noted and nothing else: no answer, and the
//               process stays alive (the end of its input does not end it)
// Without "linger" or "ignore-stop", the stop line or the end of its input
// ends it with 0.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string note_file;
bool stay_alive = false;
bool answer_stop = true;

void note(const std::string& text) {
    if (note_file.empty()) return;
    if (FILE* f = std::fopen(note_file.c_str(), "ab")) {
        std::fputs((text + "\n").c_str(), f);
        std::fclose(f);
    }
}

void out(const nlohmann::json& event) {
    std::cout << event.dump() << "\n" << std::flush;
}

[[noreturn]] void stay() {
    for (;;) Sleep(INFINITE);
}

void run(const std::string& step) {
    const auto colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (name == "note") {
        note_file = arg;
        note("pid " + std::to_string(GetCurrentProcessId()));
    } else if (name == "connect") {
        out({{"event", "connected"}});
    } else if (name == "linger") {
        stay_alive = true;
    } else if (name == "ignore-stop") {
        stay_alive = true;
        answer_stop = false;
    } else {
        out({{"event", "error"}, {"message", "unknown step " + step}});
    }
}

}  // namespace

int wmain() {
    // Lines end in "\n" alone, as Node.js writes them.
    _setmode(_fileno(stdout), _O_BINARY);
    bool started = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto cmd = nlohmann::json::parse(line, nullptr, false);
        if (!cmd.is_object()) continue;
        const std::string kind = cmd.value("cmd", "");
        if (kind == "start" && !started) {
            started = true;
            const std::string steps = cmd.value("app_id", "");
            for (std::size_t at = 0; at <= steps.size();) {
                const auto end = std::min(steps.find(';', at), steps.size());
                if (end > at) run(steps.substr(at, end - at));
                at = end + 1;
            }
        } else if (kind == "stop") {
            note("stop");
            if (!stay_alive) return 0;
            if (answer_stop) out({{"event", "stopped"}});
        }
    }
    note("eof");
    if (stay_alive) stay();
    return 0;
}
