#include <gtk/gtk.h>

#include <deque>

#include "velmora/log/log.hpp"
#include "velmora/menu/menu.hpp"

namespace velmora::menu {

void run_edit_command(std::uint64_t window, std::string_view command);

namespace {

constexpr const char* kTarget = "velmora_menu::gtk";

// What the entries of one root share: the window the menu last popped up over.
struct RootState {
    std::uint64_t window = 0;
    GtkWidget* widget = nullptr;
};

struct EntryData {
    EntryKind kind;
    std::string id;
    Predefined predefined;
    std::shared_ptr<RootState> root;
};

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* entry = static_cast<const EntryData*>(data);
    switch (entry->kind) {
        case EntryKind::Item:
        case EntryKind::Check:
            send_menu_event({entry->id});
            return;
        case EntryKind::Predefined:
            switch (entry->predefined) {
                case Predefined::Cut:
                case Predefined::Copy:
                case Predefined::Paste:
                    run_edit_command(entry->root->window, predefined_name(entry->predefined));
                    return;
                case Predefined::Hide:
                    if (entry->root->widget) gtk_widget_hide(entry->root->widget);
                    return;
                default:
                    return;  // nothing to do on this desktop
            }
        default:
            return;
    }
}

void set_label(GtkWidget* item, const EntrySpec& spec) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = gtk_label_new_with_mnemonic(mnemonic_label(spec.label).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    if (spec.accelerator) {
        // Shown only: keys stay with the focused page, which reports shortcuts itself.
        GtkWidget* accel = gtk_label_new(display_text(*spec.accelerator).c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(accel), "accelerator");
        gtk_widget_set_margin_start(accel, 20);
        gtk_box_pack_end(GTK_BOX(box), accel, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(item), box);
}

GtkWidget* build(const EntrySpec& spec, const std::shared_ptr<RootState>& root) {
    GtkWidget* item = nullptr;
    switch (spec.kind) {
        case EntryKind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case EntryKind::Check:
            item = gtk_check_menu_item_new();
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
            set_label(item, spec);
            break;
        case EntryKind::Item:
        case EntryKind::Predefined:
            item = gtk_menu_item_new();
            set_label(item, spec);
            break;
        case EntryKind::Submenu: {
            item = gtk_menu_item_new();
            set_label(item, spec);
            GtkWidget* sub = gtk_menu_new();
            for (const EntrySpec& child : spec.children)
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), build(child, root));
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            break;
        }
    }
    gtk_widget_set_sensitive(item, spec.enabled || spec.kind == EntryKind::Separator);
    g_object_set_data(G_OBJECT(item), "velmora-submenu",
                      GINT_TO_POINTER(spec.kind == EntryKind::Submenu));
    if (spec.kind != EntryKind::Separator && spec.kind != EntryKind::Submenu) {
        auto* data = new EntryData{spec.kind, spec.id, spec.predefined, root};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), data,
            [](gpointer d, GClosure*) { delete static_cast<EntryData*>(d); }, GConnectFlags(0));
    }
    gtk_widget_show_all(item);
    return item;
}

GtkWidget* nth_child(GtkWidget* shell, std::size_t position) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    auto* found = static_cast<GtkWidget*>(g_list_nth_data(children, guint(position)));
    g_list_free(children);
    return found;
}

class GtkShell : public MenuContainer {
public:
    GtkShell(GtkWidget* shell, std::shared_ptr<RootState> root,
             std::deque<std::unique_ptr<GtkShell>>* handed_out)
        : shell_(shell), root_(std::move(root)), handed_out_(handed_out) {}

    std::size_t size() const override {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell_));
        const std::size_t n = g_list_length(children);
        g_list_free(children);
        return n;
    }
    Status insert(std::size_t position, const EntrySpec& entry) override {
        if (position > size())
            return Err("Failed to insert menu entry at position " + std::to_string(position));
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell_), build(entry, root_), gint(position));
        return {};
    }
    Status remove(std::size_t position) override {
        GtkWidget* child = nth_child(shell_, position);
        if (!child) {
            log::warn(kTarget, "No menu entry to remove at position {}", position);
            return {};
        }
        gtk_widget_destroy(child);
        return {};
    }
    MenuContainer* submenu(std::size_t position) override {
        GtkWidget* child = nth_child(shell_, position);
        if (!child || !g_object_get_data(G_OBJECT(child), "velmora-submenu")) return nullptr;
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child));
        if (!sub) return nullptr;
        if (handed_out_->size() > 256) handed_out_->pop_front();
        handed_out_->push_back(std::make_unique<GtkShell>(sub, root_, handed_out_));
        return handed_out_->back().get();
    }
    Status set_enabled(std::size_t position, bool enabled) override {
        GtkWidget* child = nth_child(shell_, position);
        if (!child) return Err("No menu entry at position " + std::to_string(position));
        gtk_widget_set_sensitive(child, enabled);
        return {};
    }

protected:
    GtkWidget* shell_;
    std::shared_ptr<RootState> root_;
    std::deque<std::unique_ptr<GtkShell>>* handed_out_;
};

gboolean destroy_later(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

class GtkRoot final : public RootMenu {
public:
    explicit GtkRoot(bool one_off)
        : one_off_(one_off),
          menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))),
          root_(std::make_shared<RootState>()),
          body_(menu_, root_, &handed_out_) {}
    ~GtkRoot() override {
        if (popped_ && one_off_) {
            g_object_unref(menu_);  // the deactivate handler holds its own reference
            return;
        }
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    std::size_t size() const override { return body_.size(); }
    Status insert(std::size_t p, const EntrySpec& e) override { return body_.insert(p, e); }
    Status remove(std::size_t p) override { return body_.remove(p); }
    MenuContainer* submenu(std::size_t p) override { return body_.submenu(p); }
    Status set_enabled(std::size_t p, bool e) override { return body_.set_enabled(p, e); }

    Status popup(const PopupTarget& target) override {
        if (!target.widget) return Err("No window to show the menu over");
        GdkWindow* window = gtk_widget_get_window(target.widget);
        if (!window) return Err("The window is not realised");
        root_->window = target.window;
        root_->widget = target.widget;
        GdkRectangle rect{0, 0, 1, 1};
        if (target.position) {
            rect.x = int(target.position->first);
            rect.y = int(target.position->second);
        } else {
            // The pointer as the seat reports it: a pop-up without a trigger event needs a place.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer) gdk_window_get_device_position(window, pointer, &rect.x, &rect.y, nullptr);
        }
        if (one_off_ && !popped_) {
            g_object_ref(menu_);
            g_signal_connect(menu_, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                                 g_idle_add(destroy_later, shell);
                             }),
                             nullptr);
        }
        popped_ = true;
        gtk_menu_popup_at_rect(GTK_MENU(menu_), window, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
        return {};
    }

private:
    bool one_off_;
    bool popped_ = false;
    GtkWidget* menu_;
    std::shared_ptr<RootState> root_;
    std::deque<std::unique_ptr<GtkShell>> handed_out_;
    GtkShell body_;
};

class GtkLayer final : public MenuLayer {
public:
    std::unique_ptr<RootMenu> create_root(std::string, bool one_off) override {
        return std::make_unique<GtkRoot>(one_off);
    }
};

}  // namespace

std::unique_ptr<MenuLayer> gtk_menu_layer() {
    return std::make_unique<GtkLayer>();
}

}  // namespace velmora::menu
