// Credentials in the Secret Service (GNOME Keyring, KWallet) through
// libsecret. An item carries the target name and the user name as
// attributes, the comment as its label and the secret as UTF-8 text; items
// are found by target name, as the Windows store finds its credentials.
#include <libsecret/secret.h>

#include "platform/credentials.hpp"

namespace velmora::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.velmora.tray.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown Secret Service error";
    if (e) g_error_free(e);
    return text;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        GError* e = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &e, "target", entry.target.c_str(), nullptr);
        if (e) return err(take_error(e));
        // No item, or one whose secret is not valid UTF-8 text.
        if (!secret) return std::optional<std::string>();
        std::string value = secret;
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Status write(const CredentialEntry& entry, std::string_view secret) override {
        if (auto too_long = secret_too_long(secret)) return err(*too_long);
        const std::string value(secret);
        const std::string label = entry.comment.empty() ? entry.target : entry.comment + " (" + entry.target + ")";
        GError* e = nullptr;
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                       nullptr, &e, "target", entry.target.c_str(), "user",
                                                       entry.user.c_str(), nullptr);
        if (!ok || e) return err(take_error(e));
        return {};
    }

    Result<bool> remove(const CredentialEntry& entry) override {
        GError* e = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &e, "target", entry.target.c_str(), nullptr);
        if (e) return err(take_error(e));
        return removed != FALSE;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace velmora::platform
