#include "http/http_keychain.h"
#include "http/http_text.h"

#include "platform/log.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace keychain {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.lumelle.HttpCredentials",
        SECRET_SCHEMA_NONE,
        {
            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"realm", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};


// The protection space's attributes, as libsecret's table takes them.
struct Space {
    std::string host, protocol, realm;
    int port;
    Space(const std::string& h, int p, const std::string& pr, const std::string& r) : host(AsciiLower(h)), protocol(AsciiLower(pr)), realm(r), port(p) {}

    struct TableUnref {
        void operator()(GHashTable* t) const { g_hash_table_unref(t); }
    };
    std::unique_ptr<GHashTable, TableUnref> attributes(const char* user = nullptr) const {
        std::unique_ptr<GHashTable, TableUnref> t(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
        g_hash_table_insert(t.get(), const_cast<char*>("host"), g_strdup(host.c_str()));
        g_hash_table_insert(t.get(), const_cast<char*>("port"), g_strdup(std::to_string(port).c_str()));
        g_hash_table_insert(t.get(), const_cast<char*>("protocol"), g_strdup(protocol.c_str()));
        g_hash_table_insert(t.get(), const_cast<char*>("realm"), g_strdup(realm.c_str()));
        if (user) g_hash_table_insert(t.get(), const_cast<char*>("user"), g_strdup(user));
        return t;
    }
};

// Looks once whether anything owns, or can be started as, the Secret Service on the session bus:
// without that, libsecret would try, fail and try again on every call.
std::string lookForSecretService() {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    Error error(raw);
    if (!bus) return std::string("no session bus (") + (error ? error->message : "unknown reason") + ")";
    const auto ask = [&](const char* method, GVariant* arguments, const GVariantType* reply) {
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  method, arguments, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        if (e) g_error_free(e);
        return v;
    };
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return {};
    }
    bool activatable = false;
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name))
            if (g_strcmp0(name, kSecretsName) == 0) activatable = true;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    if (activatable) return {};
    return std::string("no Secret Service (") + kSecretsName + ") on the session bus";
}

void note(const char* what, const Error& error) {
    LumelleLog("Keychain: %s failed: %s", what, error ? error->message : "unknown reason");
}

}  // namespace

bool Available() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        const std::string why = lookForSecretService();
        available = why.empty();
        if (!available) LumelleLog("Saved credentials are kept for this session only: %s", why.c_str());
    });
    return available;
}

bool Save(const Account& account, const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    if (!Available()) return false;
    const Space space(host, port, protocol, realm);
    // One credential a space: whatever user it held before goes.
    GError* raw = nullptr;
    secret_password_clearv_sync(schema(), space.attributes().get(), nullptr, &raw);
    Error cleared(raw);
    if (cleared) note("clearing the old credential", cleared);
    raw = nullptr;
    const std::string label = "Lumelle: " + account.username + " at " + space.host + ":" + std::to_string(port) +
                              (realm.empty() ? "" : " (" + realm + ")");
    const bool stored = secret_password_storev_sync(schema(), space.attributes(account.username.c_str()).get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), account.password.c_str(), nullptr, &raw);
    Error error(raw);
    if (!stored) note("saving a credential", error);
    return stored;
}

std::optional<Account> Find(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    if (!Available()) return std::nullopt;
    const Space space(host, port, protocol, realm);
    GError* raw = nullptr;
    GList* found = secret_password_searchv_sync(schema(), space.attributes().get(),
                                                SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
    Error error(raw);
    if (error) note("looking up a credential", error);
    std::optional<Account> out;
    if (found) {
        auto* item = static_cast<SecretRetrievable*>(found->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        const auto* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "user")) : nullptr;
        raw = nullptr;
        SecretValue* secret = secret_retrievable_retrieve_secret_sync(item, nullptr, &raw);
        Error secretError(raw);
        if (secretError) note("reading a credential", secretError);
        if (user && secret) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            out = Account{user, std::string(bytes, length)};
        }
        if (secret) secret_value_unref(secret);
        if (attributes) g_hash_table_unref(attributes);
        g_list_free_full(found, g_object_unref);
    }
    return out;
}

void Remove(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    if (!Available()) return;
    const Space space(host, port, protocol, realm);
    GError* raw = nullptr;
    secret_password_clearv_sync(schema(), space.attributes().get(), nullptr, &raw);
    Error error(raw);
    if (error) note("removing a credential", error);
}

}  // namespace keychain
