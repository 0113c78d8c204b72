// The long-lived child on CreateProcessW with three anonymous pipes. The child
// is started suspended, put into a job object that kills everything in it
// when its last handle closes, and then resumed; so releasing the child ends
// it together with whatever it started.
#include <windows.h>

#include <shared_mutex>

#include <algorithm>
#include <mutex>

#include "platform/child.hpp"
#include "platform/win32/create_process.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using win32::error_text;
using win32::Handle;
using win32::widen;

class PipeInput final : public ChildInput {
public:
    explicit PipeInput(HANDLE h) : h_(h) {}
    Status write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            DWORD written = 0;
            // A child that has gone gives ERROR_NO_DATA ("The pipe is being closed").
            if (!WriteFile(h_.h, bytes.data(), chunk, &written, nullptr)) return err(error_text(GetLastError()));
            bytes.remove_prefix(written);
        }
        return {};
    }

private:
    Handle h_;
};

class PipeOutput final : public ChildOutput {
public:
    explicit PipeOutput(HANDLE h) : h_(h) {}
    Result<std::size_t> read_some(char* buffer, std::size_t size) override {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!ReadFile(h_.h, buffer, want, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
            return err(error_text(code));
        }
        return static_cast<std::size_t>(n);
    }

private:
    Handle h_;
};

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring_view name_of(std::wstring_view entry) {
    // "=C:=C:\dir" entries keep their leading "=" as part of the name.
    const auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// This process's environment with the extra variables put in place, as a
// block sorted by name without case, as CreateProcessW expects.
std::vector<wchar_t> environment_block(const ChildOptions& options) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : options.extra_env) {
        const std::wstring wname = widen(name);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) { return same_name(name_of(e), wname); }),
                      entries.end());
        entries.push_back(wname + L"=" + widen(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto na = name_of(a), nb = name_of(b);
        return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> out;
    for (const auto& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(L'\0');
    }
    if (out.empty()) out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

class Win32Child final : public Child {
public:
    Win32Child(HANDLE process, DWORD pid, HANDLE job, HANDLE in, HANDLE out, HANDLE errh)
        : process_(process), pid_(pid), job_(job), in_(in), out_(out), err_(errh) {}

    ~Win32Child() override {
        if (WaitForSingleObject(process_.h, 0) == WAIT_TIMEOUT && !job_.h) TerminateProcess(process_.h, 1);
        job_.reset();  // kill-on-close ends the child and everything it started
    }

    std::unique_ptr<ChildInput> take_stdin() override { return take<PipeInput, ChildInput>(in_); }
    std::unique_ptr<ChildOutput> take_stdout() override { return take<PipeOutput, ChildOutput>(out_); }
    std::unique_ptr<ChildOutput> take_stderr() override { return take<PipeOutput, ChildOutput>(err_); }

    std::int64_t id() const override { return pid_; }

    Result<std::optional<int>> try_wait() override {
        const DWORD r = WaitForSingleObject(process_.h, 0);
        if (r == WAIT_TIMEOUT) return std::optional<int>();
        if (r != WAIT_OBJECT_0) return err(error_text(GetLastError()));
        auto code = exit_code();
        if (!code) return err(code.error());
        return std::optional<int>(*code);
    }

    Result<int> wait() override {
        if (WaitForSingleObject(process_.h, INFINITE) != WAIT_OBJECT_0) return err(error_text(GetLastError()));
        return exit_code();
    }

    // Callable from any thread while another waits for the child: the
    // process handle stays valid until this object goes, so the call never
    // reaches another process. With the job, TerminateJobObject ends every
    // process in it with the code (the child and what it started), so pipe
    // ends that a grandchild inherited close too and the readers finish.
    Status kill(int code) override {
        const bool ended = job_.h ? TerminateJobObject(job_.h, static_cast<UINT>(code))
                                  : TerminateProcess(process_.h, static_cast<UINT>(code));
        if (!ended) return err(error_text(GetLastError()));
        return {};
    }

private:
    template <class Impl, class Base>
    static std::unique_ptr<Base> take(Handle& h) {
        if (!h.h) return nullptr;
        HANDLE raw = h.h;
        h.h = nullptr;
        return std::make_unique<Impl>(raw);
    }

    Result<int> exit_code() {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.h, &code)) return err(error_text(GetLastError()));
        return static_cast<int>(code);
    }

    Handle process_;
    DWORD pid_;
    Handle job_;
    Handle in_, out_, err_;
};

// A job whose processes are all killed when its last handle closes; nothing
// when the system refuses one (the child is then ended on its own).
HANDLE kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

class Win32Spawner final : public ChildSpawner {
public:
    Result<std::unique_ptr<Child>> spawn(std::string_view program, const std::vector<std::string>& args,
                                         const ChildOptions& options) override {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        Handle in_r, in_w, out_r, out_w, err_r, err_w;
        if (!CreatePipe(&in_r.h, &in_w.h, &sa, 0) || !CreatePipe(&out_r.h, &out_w.h, &sa, 0) ||
            !CreatePipe(&err_r.h, &err_w.h, &sa, 0))
            return err(error_text(GetLastError()));
        // Only the child's ends are inherited, and only by this child.
        SetHandleInformation(in_w.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);

        std::vector<wchar_t> env = environment_block(options);
        const DWORD flags = (options.no_window ? CREATE_NO_WINDOW : 0) | CREATE_SUSPENDED;
        // Up to the resume below: a process ended in between would leave
        // the child suspended for good, outside its job.
        std::shared_lock starting(win32::process_start_lock());
        auto pi = win32::create(program, args, flags, in_r.h, out_w.h, err_w.h, env.data());
        // The parent's copies of the child's ends go, so that the reads end
        // when the child does.
        in_r.reset();
        out_w.reset();
        err_w.reset();
        if (!pi) return err(pi.error());
        Handle thread(pi->hThread);
        HANDLE job = kill_on_close_job();
        if (job && !AssignProcessToJobObject(job, pi->hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
        ResumeThread(thread.h);
        starting.unlock();
        auto child = std::make_unique<Win32Child>(pi->hProcess, pi->dwProcessId, job, in_w.h, out_r.h, err_r.h);
        in_w.h = out_r.h = err_r.h = nullptr;  // owned by the child now
        return std::unique_ptr<Child>(std::move(child));
    }
};

}  // namespace

ChildSpawner& system_child_spawner() {
    static Win32Spawner spawner;
    return spawner;
}

}  // namespace velmora::platform
