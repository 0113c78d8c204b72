// Secrets in the Secret Service through libsecret, under a schema of their
// own (apart from the sign-in credentials): one item per name, the name as
// its only attribute, the secret as UTF-8 text.
#include <libsecret/secret.h>

#include "platform/credentials.hpp"
#include "platform/secret_store.hpp"

namespace velmora::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.velmora.tray.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

class SecretServiceSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        const std::string n(name);
        GError* e = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &e, "name", n.c_str(), nullptr);
        if (e) return err(take_error(e));
        if (!secret) return std::optional<std::string>();
        std::string value = secret;
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Status write(std::string_view name, std::string_view secret) override {
        // The same limit as the Windows store, so both behave alike.
        if (auto too_long = secret_too_long(secret)) return err(*too_long);
        const std::string n(name);
        const std::string value(secret);
        const std::string label = "Velmora Tray: " + n;
        GError* e = nullptr;
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       value.c_str(), nullptr, &e, "name", n.c_str(), nullptr);
        if (!ok || e) return err(take_error(e));
        return {};
    }

    Result<bool> remove(std::string_view name) override {
        const std::string n(name);
        GError* e = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &e, "name", n.c_str(), nullptr);
        if (e) return err(take_error(e));
        return removed != FALSE;
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<SecretServiceSecrets>(); }

}  // namespace velmora::platform
