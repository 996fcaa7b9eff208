// A Secret Service that never answers, for the keychain test: owns org.freedesktop.secrets on the
// session bus and drops every method call sent to it, as a hung daemon or a keyring waiting at
// its unlock prompt would leave them. Prints "owned" once the name is its own, then one line
// "dropped <interface>.<member>" for each call; runs until it is killed.
#include <gio/gio.h>

#include <cstdio>

namespace {

GDBusMessage* dropMethodCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    std::printf("dropped %s.%s\n", g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "",
                g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "");
    std::fflush(stdout);
    g_object_unref(message);
    return nullptr;
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "unknown reason");
        return 1;
    }
    g_dbus_connection_add_filter(bus, dropMethodCalls, nullptr, nullptr);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; the answer 1 means the name is ours.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result != 1) {
        std::fprintf(stderr, "could not own org.freedesktop.secrets: %s\n", error ? error->message : "taken");
        return 1;
    }
    std::printf("owned\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
