// Items of the Secret Service (GNOME Keyring, KWallet) through libsecret,
// shared by the session's credential store and the protected secret store:
// the secret as UTF-8 text, an item found by one attribute of its schema.
#pragma once

#include <libsecret/secret.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "platform/credentials.hpp"

namespace velmora::platform::secret_service {

// A schema whose attributes are all strings, with these names.
inline SecretSchema string_schema(const char* name, std::initializer_list<const char*> attributes) {
    SecretSchema schema{};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    std::size_t i = 0;
    for (const char* attribute : attributes) schema.attributes[i++] = {attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// The error's text; frees the error.
inline std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown Secret Service error";
    if (e) g_error_free(e);
    return text;
}

// The secret of the item whose `attribute` is `value`; nothing when there is
// no such item, or its secret is not valid UTF-8 text.
inline Result<std::optional<std::string>> lookup(const SecretSchema* schema, const char* attribute,
                                                 const std::string& value) {
    GError* e = nullptr;
    gchar* secret = secret_password_lookup_sync(schema, nullptr, &e, attribute, value.c_str(), nullptr);
    if (e) return err(take_error(e));
    if (!secret) return std::optional<std::string>();
    std::string text = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
}

// Creates or replaces the item in the default collection; `attributes` are
// its attributes' names and values, one after the other. The size limit is
// the Windows store's, so both behave alike.
template <typename... Texts>
Status store(const SecretSchema* schema, const std::string& label, std::string_view secret, Texts... attributes) {
    static_assert((std::is_same_v<Texts, const char*> && ...) && sizeof...(Texts) % 2 == 0,
                  "attribute names and values as C strings, in pairs");
    if (auto too_long = secret_too_long(secret)) return err(*too_long);
    const std::string text(secret);
    GError* e = nullptr;
    const gboolean ok = secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                   nullptr, &e, attributes..., nullptr);
    if (!ok || e) return err(take_error(e));
    return {};
}

// True when the item whose `attribute` is `value` was removed, false when
// there was none.
inline Result<bool> clear(const SecretSchema* schema, const char* attribute, const std::string& value) {
    GError* e = nullptr;
    const gboolean removed = secret_password_clear_sync(schema, nullptr, &e, attribute, value.c_str(), nullptr);
    if (e) return err(take_error(e));
    return removed != FALSE;
}

}  // namespace velmora::platform::secret_service
