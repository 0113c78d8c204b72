// A usable Secret Service for the tests that store real credentials. Under
// dbus-run-session (scripts/test) no keyring runs yet: the first test starts
// gnome-keyring-daemon, unlocked with a throw-away password and keeping its
// files in a folder of its own, which lives as long as the session bus.
#pragma once

#include <string>

namespace velmora::testing {

struct KeyringStatus {
    bool usable = false;
    std::string why;  // when not usable: what is missing and how to get it
};

// Probes the session bus, starts a keyring when none answers, probes again.
KeyringStatus ensure_keyring();

// Serialises the tests (across test processes) that use the program's real
// credential names, for as long as the object lives.
class KeyringLock {
public:
    KeyringLock();
    ~KeyringLock();
    KeyringLock(const KeyringLock&) = delete;
    KeyringLock& operator=(const KeyringLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace velmora::testing

// Skips the test with the reason when no Secret Service can be had.
#define VELMORA_REQUIRE_KEYRING()                                      \
    do {                                                               \
        auto velmora_keyring_ = ::velmora::testing::ensure_keyring();  \
        if (!velmora_keyring_.usable) GTEST_SKIP() << velmora_keyring_.why; \
    } while (0)
