// What the windowing layer's X tests need besides xdotool:
//
//   velmora-pellix-test-helper drag-files FILE...   a 120x120 window "drag-source" at (0,0)
//                                                   whose drags carry the files as text/uri-list
//   velmora-pellix-test-helper drag-text TEXT       the same carrying plain text
//   velmora-pellix-test-helper add-mode W H         a W x H mode added to the first monitor's
//                                                   output (it stays after the helper exits)
//   velmora-pellix-test-helper hierarchy            adds an input device and removes it again
//
// The drag sources print "ready" when shown and exit when their drag ends.

#include <gtk/gtk.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> payload;
bool as_files = true;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                      gpointer) {
    if (info == 0) {
        std::vector<gchar*> uris;
        for (const std::string& file : payload)
            uris.push_back(g_filename_to_uri(file.c_str(), nullptr, nullptr));
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
        for (gchar* uri : uris) g_free(uri);
    } else {
        gtk_selection_data_set_text(data, payload.empty() ? "" : payload[0].c_str(), -1);
    }
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("drag-end\n");
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

int drag_source(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry entry = as_files ? GtkTargetEntry{const_cast<gchar*>("text/uri-list"), 0, 0}
                                    : GtkTargetEntry{const_cast<gchar*>("text/plain"), 0, 1};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

int add_mode(unsigned width, unsigned height) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_randr_get_screen_resources_current_reply_t* res =
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    if (!res || xcb_randr_get_screen_resources_current_outputs_length(res) == 0) return 1;
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(res)[0];
    std::free(res);
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    xcb_randr_mode_info_t info{};
    info.width = std::uint16_t(width);
    info.height = std::uint16_t(height);
    info.hsync_start = info.width + 40;
    info.hsync_end = info.width + 168;
    info.htotal = info.width + 256;
    info.vsync_start = info.height + 1;
    info.vsync_end = info.height + 5;
    info.vtotal = info.height + 28;
    info.dot_clock = std::uint32_t(info.htotal) * info.vtotal * 60;
    info.name_len = std::uint16_t(name.size());
    xcb_randr_create_mode_reply_t* created = xcb_randr_create_mode_reply(
        c, xcb_randr_create_mode(c, root, info, std::uint32_t(name.size()), name.c_str()), nullptr);
    if (!created) return 1;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, created->mode));
    std::free(created);
    xcb_disconnect(c);
    if (error) return 1;
    std::printf("%s\n", name.c_str());
    return 0;
}

int hierarchy() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    const char name[] = "pellix-test";
    // Add a master pair.
    {
        std::vector<std::uint8_t> buffer(sizeof(xcb_input_add_master_t) + 12, 0);
        auto* add = reinterpret_cast<xcb_input_add_master_t*>(buffer.data());
        add->type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
        add->len = std::uint16_t(buffer.size() / 4);
        add->name_len = sizeof name - 1;
        add->send_core = 1;
        add->enable = 1;
        std::memcpy(buffer.data() + sizeof(xcb_input_add_master_t), name, sizeof name - 1);
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_input_xi_change_hierarchy_checked(
                   c, 1, reinterpret_cast<xcb_input_hierarchy_change_t*>(buffer.data())));
        if (error) return 1;
    }
    // Find its pointer and remove the pair.
    xcb_input_xi_query_device_reply_t* devices = xcb_input_xi_query_device_reply(
        c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL_MASTER), nullptr);
    if (!devices) return 1;
    xcb_input_device_id_t pointer = 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const std::string device(xcb_input_xi_device_info_name(it.data),
                                 xcb_input_xi_device_info_name_length(it.data));
        if (device == std::string(name) + " pointer") pointer = it.data->deviceid;
    }
    std::free(devices);
    if (!pointer) return 1;
    xcb_input_remove_master_t remove{};
    remove.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER;
    remove.len = sizeof remove / 4;
    remove.deviceid = pointer;
    remove.return_mode = XCB_INPUT_CHANGE_MODE_FLOAT;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_change_hierarchy_checked(
                                 c, 1, reinterpret_cast<xcb_input_hierarchy_change_t*>(&remove)));
    xcb_disconnect(c);
    return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string what = argv[1];
    if (what == "drag-files" || what == "drag-text") {
        as_files = what == "drag-files";
        for (int i = 2; i < argc; ++i) payload.emplace_back(argv[i]);
        int gtk_argc = 1;
        return drag_source(gtk_argc, argv);
    }
    if (what == "add-mode" && argc == 4) return add_mode(std::stoul(argv[2]), std::stoul(argv[3]));
    if (what == "hierarchy") return hierarchy();
    return 2;
}
