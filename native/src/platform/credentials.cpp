/*
 * Measures credential texts against the Windows store's limits and supplies the store that refuses
 * every call. The limits count UTF-16 code units while the texts are UTF-8, so the checks on
 * secret, target and user all go through utf16_units.
 */
#include "platform/credentials.hpp"

namespace velmora::platform {

std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone decides the length; a stray continuation byte such as 0x80 matches
        // no pattern and falls through to 1.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is counted byte by byte, which keeps i within
        // the text.
        if (i + len > s.size()) len = 1;
        // Only four-byte sequences need a surrogate pair: a two-byte letter followed by an emoji
        // is 6 bytes but 3 units.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

std::optional<std::string> secret_too_long(std::string_view secret) {
    const std::size_t units = utf16_units(secret);
    // Exactly 1280 units still fit; 1281 are refused and reported as 2562 bytes against 2560.
    if (units <= MAX_SECRET_UTF16_UNITS) return std::nullopt;
    return "Attribute 'password' is longer than platform limit of " + std::to_string(MAX_SECRET_UTF16_UNITS * 2) +
           " bytes (it takes " + std::to_string(units * 2) + " bytes as UTF-16)";
}

Result<CredentialEntry> make_credential_entry(std::string target, std::string user, std::string comment) {
    // CRED_MAX_GENERIC_TARGET_NAME_LENGTH and CRED_MAX_USERNAME_LENGTH.
    if (target.empty()) return err("Attribute 'target' is empty");
    if (utf16_units(target) > 32767) return err("Attribute 'target' is longer than platform limit of 32767 chars");
    if (utf16_units(user) > 513) return err("Attribute 'username' is longer than platform limit of 513 chars");
    return CredentialEntry{std::move(target), std::move(user), std::move(comment)};
}

namespace {

class UnavailableStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const CredentialEntry&) override { return err(text); }
    Status write(const CredentialEntry&, std::string_view) override { return err(text); }
    Result<bool> remove(const CredentialEntry&) override { return err(text); }

private:
    const std::string text = "no credential store is available";
};

}  // namespace

CredentialStore& unavailable_credential_store() {
    static UnavailableStore store;
    return store;
}

}  // namespace velmora::platform
