/*
 * Makes sure that the session bus offers a Secret Service that really stores credentials, and
 * serialises the tests that use it. The first ensure_keyring() in a process takes a file lock,
 * starts gnome-keyring-daemon if nobody owns the service name, then probes until a credential can
 * be written and read back. Later calls return the remembered result. KeyringLock uses a second
 * lock file, so holding it does not get in the way of the start.
 */
#include "support/keyring.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gio/gio.h>

#include "platform/credentials.hpp"

namespace velmora::testing {

namespace {

std::filesystem::path lock_dir() { return std::filesystem::temp_directory_path(); }

// Ties the lock files and the data folder to one bus address and one user, so that two sessions on
// a machine do not share a keyring.
std::string bus_tag() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return std::to_string(std::hash<std::string>{}(bus ? bus : "")) + "-" + std::to_string(::getuid());
}

class FileLock {
public:
    // Blocks until the other holders are done. O_CLOEXEC matters: a flock lives as long as any
    // copy of its descriptor, so a daemon that inherited it would keep the lock after this process
    // let go. If the file cannot be opened, nothing is locked.
    explicit FileLock(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// Write, read back and delete a probe credential; the error text or "".
std::string probe() {
    auto store = platform::make_system_credential_store();
    auto entry = platform::make_credential_entry("velmora-test-probe", "probe", "test probe");
    if (auto w = store->write(*entry, "probe"); !w) return w.error();
    auto r = store->read(*entry);
    if (!r) return r.error();
    if (!*r || **r != "probe") return "the probe credential did not read back";
    (void)store->remove(*entry);
    return "";
}

// Whether something owns the Secret Service name, asked without starting
// the bus's own activation of a keyring (which would come up locked).
bool secret_service_running() {
    // GLib hands out a reference to a shared connection, which is given back with g_object_unref
    // below.
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
        if (e) g_error_free(e);
        return false;
    }
    // Waits at most 5000 ms. On failure the reply is null and the error is set, so the service
    // counts as not running.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    bool owned = false;
    if (reply) {
        gboolean b = FALSE;
        g_variant_get(reply, "(b)", &b);
        owned = b;
        g_variant_unref(reply);
    }
    if (e) g_error_free(e);
    g_object_unref(bus);
    return owned;
}

// Runs the daemon on its own data folder and waits for the started process to exit; exit code 0
// counts as success. A failed exec ends the child with 127, which gives false.
bool start_daemon(const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    int in[2];
    if (::pipe(in) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The password of the new login keyring comes on standard input.
        int null_out = ::open("/dev/null", O_WRONLY);
        ::dup2(in[0], 0);
        ::close(in[1]);
        ::dup2(null_out, 1);
        ::dup2(null_out, 2);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--unlock", "--components=secrets", nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    // sizeof counts the closing NUL, so one is taken off: only the 12 characters are sent. Closing
    // the pipe then marks the end of the password.
    const char password[] = "velmora-test";  // a throw-away keyring of the test session
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

KeyringStatus compute() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return {false, "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset); run the tests under "
                       "dbus-run-session, as scripts/test does"};
    // Held until this function returns, probing included, so a second test process waits here and
    // then finds the service running instead of starting another.
    FileLock lock(lock_dir() / ("velmora-keyring-start-" + bus_tag() + ".lock"));
    if (!secret_service_running()) {
        const auto data = lock_dir() / ("velmora-keyring-" + bus_tag());
        // Clears what an earlier session with the same tag left behind, so the password sent now
        // creates a new keyring rather than having to fit an old one.
        std::filesystem::remove_all(data);
        if (!start_daemon(data))
            return {false, "no Secret Service runs on the session bus and gnome-keyring-daemon could not be started"};
    }
    std::string last;
    // A loaded machine may take a while to bring the daemon up: up to a minute.
    for (int i = 0; i < 600; ++i) {
        // Runs for a service that was already there too, since owning the name does not prove that
        // it is unlocked. 600 tries with 100 ms between them make the minute, plus the time the
        // probes take.
        last = probe();
        if (last.empty()) return {true, ""};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {false, "gnome-keyring-daemon was started but the Secret Service is not usable: " + last};
}

}  // namespace

// The static is set up once per process, even with several threads calling. A failure is
// remembered as well and not tried again.
KeyringStatus ensure_keyring() {
    static const KeyringStatus status = compute();
    return status;
}

// Blocks until no other process or object holds the lock. Taking it twice in one process
// deadlocks, as each object opens the file anew and flock treats the two as rivals.
KeyringLock::KeyringLock() {
    const auto path = lock_dir() / ("velmora-keyring-use-" + bus_tag() + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

// Closing the only descriptor releases the lock; the file itself stays for the next user.
KeyringLock::~KeyringLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::testing
