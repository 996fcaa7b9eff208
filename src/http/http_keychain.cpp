#include "http/http_keychain.h"
#include "http/http_text.h"

#include "platform/base64.h"
#include "platform/log.h"
#include "platform/serial_queue.h"
#include "platform/utf8.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace keychain {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// Starts an attribute value stored encoded: the mark, then the value's bytes in Base64.
constexpr std::string_view kEncodedMark = "\x1b" "base64:";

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
            {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

bool isPlainText(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && IsValidUtf8(bytes); }

// The form an attribute value is stored in: as it stands when a D-Bus string can carry it and it
// does not start with the mark, else marked and in Base64. Distinct values stay distinct.
std::string encodeAttribute(const std::string& bytes) {
    if (isPlainText(bytes) && !std::string_view(bytes).starts_with(kEncodedMark)) return bytes;
    return std::string(kEncodedMark) + Base64Encode(bytes);
}

// Back from the stored form; nothing for a marked value that does not decode.
std::optional<std::string> decodeAttribute(const std::string& stored) {
    if (!std::string_view(stored).starts_with(kEncodedMark)) return stored;
    return Base64Decode(std::string_view(stored).substr(kEncodedMark.size()));
}

// The protection space's attributes, as libsecret's table takes them.
Table attributes(const Space& space, const Account* account = nullptr) {
    Table t(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    const auto put = [&](const char* name, const std::string& value) { g_hash_table_insert(t.get(), const_cast<char*>(name), g_strdup(value.c_str())); };
    put("host", encodeAttribute(AsciiLower(space.host)));
    put("port", std::to_string(space.port));
    put("protocol", encodeAttribute(AsciiLower(space.protocol)));
    put("realm", encodeAttribute(space.realm));
    if (account) {
        put("user", encodeAttribute(account->username));
        if (account->domain) put("domain", encodeAttribute(*account->domain));
    }
    return t;
}

// Text for the item's label, which the desktop's keyring manager shows.
std::string readable(const std::string& bytes) {
    return isPlainText(bytes) ? bytes : "base64:" + Base64Encode(bytes);
}

// Looks once whether anything owns, or can be started as, the Secret Service on the session bus:
// without that, libsecret would try, fail and try again on every call.
std::string lookForSecretService() {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    Error error(raw);
    if (!bus) return std::string("no session bus (") + (error ? error->message : "unknown reason") + ")";
    // The connection is the process's shared one, which libsecret takes up too: kept for the
    // process, so that a session bus that goes away ends the keychain, not Lumelle.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    static GDBusConnection* const kept = G_DBUS_CONNECTION(g_object_ref(bus.get()));
    (void)kept;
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

// ---- The calls themselves: on the keychain's thread only.

// libsecret's calls run on the keychain thread's own main context, which lives as long as the
// thread: what a call leaves to run later (GLib's clean-up of the D-Bus objects it made) runs there
// afterwards. libsecret's blocking forms run each call on a fresh context, and whatever was left
// on it is lost with it.
GMainContext* context() {
    static GMainContext* const made = [] {
        GMainContext* c = g_main_context_new();
        g_main_context_push_thread_default(c);
        return c;
    }();
    return made;
}

using Result = std::unique_ptr<GAsyncResult, ObjectUnref>;

// Starts an asynchronous libsecret call (`start` gets the callback and its data) and runs the
// context until it is done.
template <typename Start>
Result await(Start&& start) {
    GMainContext* const own = context();  // the thread's default from here on: the call reports to it
    GAsyncResult* result = nullptr;
    start(+[](GObject*, GAsyncResult* r, gpointer out) { *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r)); }, &result);
    while (!result) g_main_context_iteration(own, TRUE);
    return Result(result);
}

// Runs what the calls left behind.
void settle() {
    while (g_main_context_iteration(context(), FALSE)) {
    }
}

bool available() {
    static bool checked = false, found = false;
    if (!checked) {
        checked = true;
        const std::string why = lookForSecretService();
        found = why.empty();
        if (!found) LumelleLog("Saved credentials are kept for this session only: %s", why.c_str());
    }
    return found;
}

void saveNow(const Account& account, const Space& space) {
    if (!available()) return;
    // One credential a space: whatever user it held before goes.
    GError* raw = nullptr;
    Result done = await([&](GAsyncReadyCallback call, gpointer data) { secret_password_clearv(schema(), attributes(space).get(), nullptr, call, data); });
    secret_password_clear_finish(done.get(), &raw);
    Error cleared(raw);
    if (cleared) note("clearing the old credential", cleared);
    raw = nullptr;
    const std::string label = "Lumelle: " + readable(account.username) + " at " + readable(AsciiLower(space.host)) + ":" +
                              std::to_string(space.port) + (space.realm.empty() ? "" : " (" + readable(space.realm) + ")");
    SecretValue* secret = secret_value_new(account.password.data(), gssize(account.password.size()),
                                           isPlainText(account.password) ? "text/plain" : "application/octet-stream");
    done = await([&](GAsyncReadyCallback call, gpointer data) {
        secret_password_storev_binary(schema(), attributes(space, &account).get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                      nullptr, call, data);
    });
    secret_value_unref(secret);
    const bool stored = secret_password_store_finish(done.get(), &raw);
    Error error(raw);
    if (!stored) note("saving a credential", error);
    done.reset();
    settle();
}

std::optional<Account> findNow(const Space& space) {
    if (!available()) return std::nullopt;
    GError* raw = nullptr;
    Result searched = await([&](GAsyncReadyCallback call, gpointer data) {
        secret_password_searchv(schema(), attributes(space).get(), SECRET_SEARCH_UNLOCK, nullptr, call, data);
    });
    GList* found = secret_password_search_finish(searched.get(), &raw);
    Error error(raw);
    if (error) note("looking up a credential", error);
    std::optional<Account> out;
    if (found) {
        auto* item = static_cast<SecretRetrievable*>(found->data);
        Table stored(secret_retrievable_get_attributes(item));
        const auto attribute = [&](const char* name) -> std::optional<std::string> {
            const auto* value = stored ? static_cast<const char*>(g_hash_table_lookup(stored.get(), name)) : nullptr;
            if (!value) return std::nullopt;
            return decodeAttribute(value);
        };
        const auto user = attribute("user");
        std::optional<std::string> domain;
        const bool haveDomain = stored && g_hash_table_contains(stored.get(), "domain");
        if (haveDomain) domain = attribute("domain");
        raw = nullptr;
        Result retrieved = await([&](GAsyncReadyCallback call, gpointer data) { secret_retrievable_retrieve_secret(item, nullptr, call, data); });
        SecretValue* secret = secret_retrievable_retrieve_secret_finish(item, retrieved.get(), &raw);
        Error secretError(raw);
        if (secretError) note("reading a credential", secretError);
        if (user && secret && haveDomain == domain.has_value()) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            out = Account{*user, std::string(bytes, length), std::move(domain)};
        }
        if (secret) secret_value_unref(secret);
        g_list_free_full(found, g_object_unref);
    }
    searched.reset();
    settle();
    return out;
}

void removeNow(const Space& space) {
    if (!available()) return;
    GError* raw = nullptr;
    Result done = await([&](GAsyncReadyCallback call, gpointer data) { secret_password_clearv(schema(), attributes(space).get(), nullptr, call, data); });
    secret_password_clear_finish(done.get(), &raw);
    Error error(raw);
    if (error) note("removing a credential", error);
    done.reset();
    settle();
}

// ---- The keychain's thread and what waits for it

using Answer = std::function<void(std::optional<Account>)>;

struct Keychain {
    SerialQueue queue{"keychain"};
    std::mutex lock;
    std::condition_variable written;
    int pendingWrites = 0;
    // Look-ups queued and not yet answered, by space: a later one of the same space joins them.
    std::map<std::string, std::shared_ptr<std::vector<Answer>>> finding;
};

// Made once and never destroyed: at exit its thread may still wait on the bus, which a join
// would wait for.
Keychain& shared() {
    static Keychain* const keychain = [] {
        auto* made = new Keychain;
        std::atexit([] { Flush(5.0); });
        return made;
    }();
    return *keychain;
}

std::string key(const Space& space) {
    return AsciiLower(space.host) + '\n' + std::to_string(space.port) + '\n' + AsciiLower(space.protocol) + '\n' + space.realm;
}

// Queues a save or removal, counted until it is done.
void write(const Space& space, std::function<void()> work) {
    Keychain& k = shared();
    {
        std::lock_guard lock(k.lock);
        ++k.pendingWrites;
        // Look-ups queued from now on see this write.
        k.finding.erase(key(space));
    }
    const auto done = [&k] {
        {
            std::lock_guard lock(k.lock);
            --k.pendingWrites;
        }
        k.written.notify_all();
    };
    if (!k.queue.async([work = std::move(work), done] {
            work();
            done();
        })) {
        LumelleLog("Keychain: no thread to save credentials on");
        done();
    }
}

}  // namespace

void Save(Account account, Space space) {
    write(space, [account = std::move(account), space] { saveNow(account, space); });
}

void Remove(Space space) {
    write(space, [space] { removeNow(space); });
}

void Find(Space space, std::function<void(std::optional<Account>)> done) {
    Keychain& k = shared();
    const std::string id = key(space);
    auto waiting = std::make_shared<std::vector<Answer>>();
    {
        std::lock_guard lock(k.lock);
        auto& slot = k.finding[id];
        if (slot) return slot->push_back(std::move(done));
        slot = waiting;
        waiting->push_back(std::move(done));
    }
    const auto answer = [&k, id, waiting](const std::optional<Account>& found) {
        std::vector<Answer> calls;
        {
            std::lock_guard lock(k.lock);
            if (const auto it = k.finding.find(id); it != k.finding.end() && it->second == waiting) k.finding.erase(it);
            calls.swap(*waiting);
        }
        for (auto& call : calls) call(found);
    };
    if (!k.queue.async([space = std::move(space), answer] { answer(findNow(space)); })) answer(std::nullopt);
}

bool Flush(double seconds) {
    Keychain& k = shared();
    std::unique_lock lock(k.lock);
    return k.written.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return k.pendingWrites == 0; });
}

}  // namespace keychain
