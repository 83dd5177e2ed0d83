// Files dragged onto a window (XDND through a GTK drag destination for text/uri-list).

#include <gtk/gtk.h>

#include "velmora/log/log.hpp"
#include "velmora/pellix/drop_handler.hpp"
#include "window_shared.hpp"

namespace velmora::pellix {

constexpr const char* kDropTarget = "velmora_pellix::platform_impl::platform::drop_handler";

std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string uri(line);
        // Only local files; other addresses are skipped. The name's bytes are kept as they are.
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path) continue;
        paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

namespace detail {

struct DropData {
    WindowShared* shared = nullptr;
    GdkDragContext* context = nullptr;  // the drag being hovered (not owned)
    bool requested = false;
    bool hovered_is_valid = false;
    bool dropping = false;
    bool dropped = false;
    guint leave_source = 0;
};

void DropDataDeleter::operator()(DropData* data) const {
    if (!data) return;
    if (data->leave_source) g_source_remove(data->leave_source);
    delete data;
}

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

void send_paths(DropData& d, WindowEvent::Kind kind, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        WindowEvent e{d.shared->id, kind};
        e.path = path;
        d.shared->deliver(std::move(e));
    }
}

bool offers_files(GtkWidget* widget, GdkDragContext* context) {
    return gtk_drag_dest_find_target(widget, context, nullptr) == uri_list_atom();
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
    auto& d = *static_cast<DropData*>(data);
    if (d.context != context) {
        // A new drag: read its file list once.
        d.context = context;
        d.requested = false;
        d.hovered_is_valid = false;
        d.dropped = false;
        if (!offers_files(widget, context)) {
            log::debug(kDropTarget,
                       "Error occured while processing dropped/hovered item: item is not a file.");
        } else {
            d.requested = true;
            gtk_drag_get_data(widget, context, uri_list_atom(), time);
        }
    }
    gdk_drag_status(context, d.hovered_is_valid || d.requested ? GDK_ACTION_COPY : GdkDragAction(0),
                    time);
    return TRUE;
}

// GTK sends a leave just before a drop; the cancellation waits until it is clear that no drop
// followed.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto& d = *static_cast<DropData*>(data);
    if (d.leave_source) g_source_remove(d.leave_source);
    d.leave_source = g_idle_add(
        [](gpointer data) -> gboolean {
            auto& d = *static_cast<DropData*>(data);
            d.leave_source = 0;
            if (!d.dropping && !d.dropped && d.hovered_is_valid) {
                WindowEvent e{d.shared->id, WindowEvent::Kind::HoveredFileCancelled};
                d.shared->deliver(std::move(e));
            }
            if (!d.dropping) d.context = nullptr;
            d.hovered_is_valid = false;
            return G_SOURCE_REMOVE;
        },
        &d);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto& d = *static_cast<DropData*>(data);
    if (!offers_files(widget, context)) {
        log::debug(kDropTarget,
                   "Error occured while processing dropped/hovered item: item is not a file.");
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    d.dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto& d = *static_cast<DropData*>(data);
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const bool read = length >= 0 && bytes;
    std::vector<std::string> paths;
    if (read)
        paths = paths_from_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(length)));
    if (d.dropping) {
        d.dropping = false;
        d.dropped = true;
        d.context = nullptr;
        d.hovered_is_valid = false;
        send_paths(d, WindowEvent::Kind::DroppedFile, paths);
        gtk_drag_finish(context, read, FALSE, time);
        return;
    }
    d.hovered_is_valid = read;
    send_paths(d, WindowEvent::Kind::HoveredFile, paths);
    gdk_drag_status(context, read ? GDK_ACTION_COPY : GdkDragAction(0), time);
}

}  // namespace

void attach_drop_target(WindowShared& shared) {
    std::unique_ptr<DropData, DropDataDeleter> data(new DropData());
    data->shared = &shared;
    GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(shared.window, GtkDestDefaults(0), &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(shared.window, "drag-motion", G_CALLBACK(on_drag_motion), data.get());
    g_signal_connect(shared.window, "drag-leave", G_CALLBACK(on_drag_leave), data.get());
    g_signal_connect(shared.window, "drag-drop", G_CALLBACK(on_drag_drop), data.get());
    g_signal_connect(shared.window, "drag-data-received", G_CALLBACK(on_drag_data_received),
                     data.get());
    shared.drop = std::move(data);
}

}  // namespace detail
}  // namespace velmora::pellix
