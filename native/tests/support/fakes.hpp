// Fakes of the OS services for unit tests: a runner that records every call
// and answers from a script, fixed folders and a map environment.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.hpp"

namespace velmora::testing {

// Stands in for the operating system, the telemetry recorder and the page event sink, so that code
// under test touches nothing real. FakeHost owns one fake of each service and bundles them into
// the platform::Host handed to the code. Before a call a test sets the public members that decide
// the answer; afterwards it reads the public lists of what was recorded. Recording happens under
// each fake's own mutex, so code under test may call from several threads, but a test that reads a
// list while such threads still run must take that mutex itself.
struct Call {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
};

// A program that started and ended with the given code. A non-zero code is still a successful
// Result here; a program that could not start is an error, as the default answer of FakeRunner
// gives.
inline platform::ProcessOutput exited(int code, std::string out = {}, std::string err = {}) {
    return platform::ProcessOutput{code, std::move(out), std::move(err)};
}

class FakeRunner final : public platform::ProcessRunner {
public:
    using Answer = std::function<Result<platform::ProcessOutput>(const Call&)>;

    // Without an answer every program fails to start.
    Answer answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        return err("program not found: " + c.program);
    };

    // Records the call before answering it, so calls that fail to start are in the list too. The
    // options are ignored.
    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions&) override {
        Call c{std::string(program), args};
        {
            std::lock_guard lock(mu);
            calls.push_back(c);
        }
        // Called after the lock is released, so an answer may take mu, look at calls or run
        // another program without blocking itself.
        return answer(c);
    }
    // Goes through run(), so detached starts land in the same list and use the same answer. Only a
    // failure to start is reported; the exit code and output of the answer are dropped.
    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        auto r = run(program, args, {});
        if (!r) return err(r.error());
        return {};
    }

    std::mutex mu;
    std::vector<Call> calls;
};

class FakeFolders final : public platform::Folders {
public:
    // Set to nullopt to play a system that has no such folder.
    std::optional<std::filesystem::path> app_data = std::filesystem::path("/home/u/.local/share");
    // The folder name holds a space, so a command line built from this path has to quote it.
    Result<std::filesystem::path> exe = std::filesystem::path("/opt/Velmora Tray/velmora-tray");
    std::filesystem::path temp = "/tmp";

    std::optional<std::filesystem::path> local_app_data() const override { return app_data; }
    Result<std::filesystem::path> current_exe() const override { return exe; }
    std::filesystem::path temp_dir() const override { return temp; }
};

class FakeEnvironment final : public platform::Environment {
public:
    // std::less<> lets find() take the string_view directly, without building a std::string for
    // each lookup.
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string> get(std::string_view name) const override {
        auto it = vars.find(name);
        // An unset variable gives nullopt, while one set to an empty text gives that empty text.
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
};

// Records elevated starts; without an answer every prompt is declined.
class FakeElevation final : public platform::Elevation {
public:
    struct Start {
        std::string program, parameters;
        std::chrono::milliseconds wait;
        bool operator==(const Start&) const = default;
    };
    std::function<platform::ElevatedRun(const Start&)> answer = [](const Start&) {
        return platform::ElevatedRun{platform::ElevatedRun::Outcome::Declined, 1, "declined"};
    };
    // The wait is recorded for the test to compare but not spent: the answer comes back at once.
    platform::ElevatedRun run_elevated(std::string_view program, std::string_view parameters,
                                       std::chrono::milliseconds wait) override {
        Start s{std::string(program), std::string(parameters), wait};
        {
            std::lock_guard lock(mu);
            starts.push_back(s);
        }
        return answer(s);
    }
    // Files opened elevated, and the shell's code to answer with (5:
    // declined, unless a test says otherwise).
    std::intptr_t open_code = platform::SHELL_ACCESS_DENIED;
    std::vector<std::filesystem::path> opened;
    // Hands back open_code whatever the file is, and records the path even when that code means a
    // refusal.
    std::intptr_t open_elevated(const std::filesystem::path& file) override {
        std::lock_guard lock(mu);
        opened.push_back(file);
        return open_code;
    }
    std::mutex mu;
    std::vector<Start> starts;
};

// Credentials in memory; `fail_*` make the next calls fail with that text;
// `after_read`, when set, runs (unlocked) after each successful read, so a
// test can change the store between two reads.
class FakeCredentialStore final : public platform::CredentialStore {
public:
    // A missing entry is a success holding nullopt; only fail_read makes an error. after_read then
    // runs for found and missing entries alike, and since found was copied beforehand, a change
    // made there shows up in the next read, not this one.
    Result<std::optional<std::string>> read(const platform::CredentialEntry& e) override {
        std::optional<std::string> found;
        {
            std::lock_guard lock(mu);
            if (!fail_read.empty()) return err(fail_read);
            auto it = items.find(e.target);
            if (it != items.end()) found = it->second;
        }
        if (after_read) after_read(e.target);
        return found;
    }
    Status write(const platform::CredentialEntry& e, std::string_view secret) override {
        std::lock_guard lock(mu);
        if (!fail_write.empty()) return err(fail_write);
        // Uses the platform's own length check, so a secret that is too long is refused here as
        // well and leaves the stored one as it was.
        if (auto too_long = platform::secret_too_long(secret)) return err(*too_long);
        items[e.target] = std::string(secret);
        users[e.target] = e.user;
        return {};
    }
    Result<bool> remove(const platform::CredentialEntry& e) override {
        std::lock_guard lock(mu);
        if (!fail_remove.empty()) return err(fail_remove);
        // False means that nothing was stored under the target, which is not an error.
        return items.erase(e.target) > 0;
    }
    std::mutex mu;
    std::map<std::string, std::string> items;  // target -> secret
    std::map<std::string, std::string> users;  // target -> user name
    std::string fail_read, fail_write, fail_remove;
    std::function<void(const std::string& target)> after_read;
};

struct FakeHost {
    FakeRunner runner;
    FakeFolders folders;
    FakeEnvironment env;
    FakeElevation elevation;
    FakeCredentialStore credentials;
    // FakeRunner holds a mutex and cannot be copied, so the Host works on these very members: keep
    // the FakeHost alive for as long as the Host is in use.
    platform::Host host() { return platform::Host{runner, folders, env, elevation, credentials}; }
};

}  // namespace velmora::testing

#include "commands/events.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::testing {

// Records telemetry events instead of sending them.
class RecordingTelemetry final : public telemetry::Recorder {
public:
    struct Event {
        std::string type, status;
        std::optional<std::string> error;
        bool operator==(const Event&) const = default;
    };
    // The views are copied into strings, as the caller's text may be gone by the time a test looks
    // at the event.
    void track(std::string_view type, std::string_view status, std::optional<std::string> error) override {
        std::lock_guard lock(mu);
        events.push_back({std::string(type), std::string(status), std::move(error)});
    }
    std::mutex mu;
    std::vector<Event> events;
};

// Page events that go nowhere.
class NullSink final : public commands::EventSink {
public:
    void emit(const std::string&, const Json&) override {}
};

}  // namespace velmora::testing
