// A stand-in for the desktop's file manager on a private session bus: owns
// org.freedesktop.FileManager1, appends the URIs of each ShowItems call to the file named by its
// first argument, and prints "ready" once the name is its own.

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const char* const kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

std::string g_record;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "ShowItems") {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        std::ofstream out(g_record, std::ios::app);
        while (g_variant_iter_next(uris, "&s", &uri)) out << uri << "\n";
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {nullptr}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                      static_cast<GDBusNodeInfo*>(data)->interfaces[0], &kVTable,
                                      nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_record = argv[1];
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, nullptr, info, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
