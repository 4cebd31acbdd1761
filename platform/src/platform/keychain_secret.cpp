// Keychain on the Secret Service (libsecret): generic passwords keyed by service and account.
#include <libsecret/secret.h>

#include "platform/keychain_secret.h"

namespace varnholt::platform {
namespace {

using session::Keychain;

const SecretSchema* password_schema() {
    static const SecretSchema schema = {"org.varnholt.Password",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

std::string take_error(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "unknown failure";
    g_clear_error(&error);
    return text;
}

// The bus has no Secret Service on it, or there is no bus to ask.
bool no_service(const GError* error) {
    if (error == nullptr) {
        return false;
    }
    if (error->domain == G_IO_ERROR) {
        return true; // no session bus could be reached
    }
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
            error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
            error->code == G_DBUS_ERROR_NO_SERVER ||
            error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
            error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
            error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
            error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_TIMED_OUT);
}

// After a failed write, the reason a person can act on: no service, no default keyring (or one
// that cannot be addressed), or a locked one; otherwise the service's own description.
std::string explain_write_failure(GError* error) {
    const bool unreachable = no_service(error);
    const std::string own = take_error(error);
    if (unreachable) {
        return kNoKeyringServiceText;
    }
    GError* probe = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &probe);
    if (secrets == nullptr) {
        g_clear_error(&probe);
        return kNoKeyringServiceText;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &probe);
    g_object_unref(secrets);
    if (probe != nullptr) {
        const bool gone = no_service(probe);
        g_clear_error(&probe);
        return gone ? kNoKeyringServiceText : kNoDefaultKeyringText;
    }
    if (collection == nullptr) {
        return kNoDefaultKeyringText;
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? kKeyringLockedText : own;
}

// Unlocks the locked ones among the found items (this may prompt the user) and loads their secrets.
void unlock_and_load(SecretService* secrets, GList* items, GError** error) {
    GList* locked = nullptr;
    for (GList* it = items; it != nullptr; it = it->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) {
            locked = g_list_prepend(locked, it->data);
        }
    }
    if (locked == nullptr) {
        return;
    }
    if (secret_service_unlock_sync(secrets, locked, nullptr, nullptr, error) > 0) {
        secret_item_load_secrets_sync(locked, nullptr, error);
    }
    g_list_free(locked);
}

class SecretServiceKeychain final : public Keychain {
  public:
    std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) override {
        // secret_password_lookup_sync, and a search that unlocks as it goes, answer "no entry" for
        // an entry whose keyring stays locked (prompt dismissed or impossible). Finding the entry
        // first and unlocking it separately tells the two apart.
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (secrets == nullptr) {
            g_clear_error(&error);
            return std::unexpected(std::string(kNoKeyringServiceText));
        }
        GHashTable* attributes = secret_attributes_build(
            password_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
        // No schema in the search: a locked gnome-keyring does not match the schema name.
        GList* items = secret_service_search_sync(
            secrets, nullptr, attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &error);
        g_hash_table_unref(attributes);
        bool unlocking = false;
        if (error == nullptr) {
            unlock_and_load(secrets, items, &error);
            unlocking = error != nullptr;
        }
        g_object_unref(secrets);
        if (error != nullptr) {
            g_list_free_full(items, g_object_unref);
            if (no_service(error)) {
                g_clear_error(&error);
                return std::unexpected(std::string(kNoKeyringServiceText));
            }
            if (unlocking) {
                g_clear_error(&error);
                return std::unexpected(std::string(kKeyringLockedText));
            }
            return std::unexpected(take_error(error));
        }
        std::expected<std::optional<std::string>, std::string> result{std::optional<std::string>{}};
        bool locked = false;
        for (GList* it = items; it != nullptr; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            SecretValue* value = secret_item_get_secret(item);
            if (value == nullptr) {
                locked = locked || secret_item_get_locked(item);
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            result = std::optional<std::string>{std::string(bytes, length)};
            secret_value_unref(value); // the library wipes its copy
            break;
        }
        g_list_free_full(items, g_object_unref);
        if (result && !result->has_value() && locked) {
            return std::unexpected(std::string(kKeyringLockedText));
        }
        return result;
    }

    std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) override {
        GError* error = nullptr;
        const std::string label = service + " (" + account + ")";
        gboolean ok = secret_password_store_sync(
            password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
            &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (!ok || error != nullptr) {
            return std::unexpected(explain_write_failure(error));
        }
        return {};
    }
};

} // namespace

std::unique_ptr<session::Keychain> make_secret_service_keychain() {
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace varnholt::platform
