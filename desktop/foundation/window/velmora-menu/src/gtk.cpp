#include <gtk/gtk.h>

#include <deque>
#include <map>

#include "velmora/log/log.hpp"
#include "velmora/menu/menu.hpp"
#include "velmora/pellix/window.hpp"

namespace velmora::menu {

void run_edit_command(std::uint64_t window, std::string_view command);

namespace {

constexpr const char* kTarget = "velmora_menu::gtk";

// What the entries of one root share: the window the menu last popped up over.
struct RootState {
    std::uint64_t window = 0;
    GtkWidget* widget = nullptr;
    std::vector<GtkWidget*> shells;  // every appearance of the root: the menu, then its bars
    bool mirroring = false;          // while a check's other appearances follow it
};

struct EntryData {
    EntryKind kind;
    std::string id;
    Predefined predefined;
    std::optional<AboutInfo> about;
    std::shared_ptr<RootState> root;
};

GtkWindow* toplevel_of(const RootState& root) {
    if (!root.widget) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(root.widget);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Sets every other appearance of the check entry `id` below `shell` to `active`.
void mirror_check(GtkWidget* shell, GtkWidget* source, const std::string& id, bool active) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (GTK_IS_CHECK_MENU_ITEM(item) && item != source) {
            const auto* kept =
                static_cast<const EntrySpec*>(g_object_get_data(G_OBJECT(item), "velmora-spec"));
            if (kept && kept->id == id)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
        }
        if (GTK_IS_MENU_ITEM(item))
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
                mirror_check(sub, source, id, active);
    }
    g_list_free(children);
}

void on_activate(GtkMenuItem* item, gpointer data) {
    const auto* entry = static_cast<const EntryData*>(data);
    RootState& root = *entry->root;
    if (root.mirroring) return;  // an appearance following the one chosen: no second event
    switch (entry->kind) {
        case EntryKind::Item:
            send_menu_event({entry->id});
            return;
        case EntryKind::Check: {
            // GTK has flipped the chosen widget; the entry's other appearances follow it.
            const bool active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
            root.mirroring = true;
            for (GtkWidget* shell : root.shells)
                mirror_check(shell, GTK_WIDGET(item), entry->id, active);
            root.mirroring = false;
            send_menu_event({entry->id});
            return;
        }
        case EntryKind::Predefined:
            switch (entry->predefined) {
                case Predefined::Cut:
                case Predefined::Copy:
                case Predefined::Paste:
                case Predefined::SelectAll:
                    run_edit_command(entry->root->window, predefined_name(entry->predefined));
                    return;
                case Predefined::Hide:
                    if (entry->root->widget) gtk_widget_hide(entry->root->widget);
                    return;
                case Predefined::Minimize:
                    if (GtkWindow* w = toplevel_of(*entry->root)) gtk_window_iconify(w);
                    return;
                case Predefined::Maximize:
                    if (GtkWindow* w = toplevel_of(*entry->root)) gtk_window_maximize(w);
                    return;
                case Predefined::About:
                    if (entry->about) show_about_dialog(*entry->about);
                    return;
                default:
                    return;  // nothing to do on this desktop
            }
        default:
            return;
    }
}

void set_label(GtkWidget* item, const EntrySpec& spec) {
    const bool predefined = spec.kind == EntryKind::Predefined;
    const std::string text =
        predefined && spec.label.empty() ? std::string(default_label(spec.predefined)) : spec.label;
    // A predefined entry shows its kind's accelerator whatever its label.
    const std::optional<Accelerator> accelerator =
        predefined ? default_accelerator_for(spec.predefined) : spec.accelerator;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = gtk_label_new_with_mnemonic(mnemonic_label(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    if (accelerator) {
        // Shown only: keys stay with the focused page, which reports shortcuts itself.
        GtkWidget* accel = gtk_label_new(display_text(*accelerator).c_str());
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
        auto* data = new EntryData{spec.kind, spec.id, spec.predefined, spec.about, root};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), data,
            [](gpointer d, GClosure*) { delete static_cast<EntryData*>(d); }, GConnectFlags(0));
    }
    EntrySpec* kept = new EntrySpec(spec);
    kept->children.clear();
    g_object_set_data_full(G_OBJECT(item), "velmora-spec", kept,
                           [](gpointer d) { delete static_cast<EntrySpec*>(d); });
    gtk_widget_show_all(item);
    return item;
}

// The entries of a menu shell as they stand now, to build another appearance of them.
std::vector<EntrySpec> specs_of(GtkWidget* shell) {
    std::vector<EntrySpec> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        const auto* kept =
            static_cast<const EntrySpec*>(g_object_get_data(G_OBJECT(item), "velmora-spec"));
        if (!kept) continue;
        EntrySpec spec = *kept;
        spec.enabled = gtk_widget_get_sensitive(item);
        if (spec.kind == EntryKind::Check)
            spec.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
        if (spec.kind == EntryKind::Submenu)
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
                spec.children = specs_of(sub);
        out.push_back(std::move(spec));
    }
    g_list_free(children);
    return out;
}

GtkWidget* nth_child(GtkWidget* shell, std::size_t position) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    auto* found = static_cast<GtkWidget*>(g_list_nth_data(children, guint(position)));
    g_list_free(children);
    return found;
}

// A container and every appearance of it (the pop-up menu, and a menu bar per window that
// shows one): each edit is made in all of them.
class GtkShell : public MenuContainer {
public:
    GtkShell(std::vector<GtkWidget*> shells, std::shared_ptr<RootState> root,
             std::deque<std::unique_ptr<GtkShell>>* handed_out)
        : shells_(std::move(shells)), root_(std::move(root)), handed_out_(handed_out) {}

    void set_shells(std::vector<GtkWidget*> shells) { shells_ = std::move(shells); }

    std::size_t size() const override {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shells_.front()));
        const std::size_t n = g_list_length(children);
        g_list_free(children);
        return n;
    }
    Status insert(std::size_t position, const EntrySpec& entry) override {
        if (position > size())
            return Err("Failed to insert menu entry at position " + std::to_string(position));
        for (GtkWidget* shell : shells_)
            gtk_menu_shell_insert(GTK_MENU_SHELL(shell), build(entry, root_), gint(position));
        return {};
    }
    Status remove(std::size_t position) override {
        if (!nth_child(shells_.front(), position)) {
            log::warn(kTarget, "No menu entry to remove at position {}", position);
            return {};
        }
        for (GtkWidget* shell : shells_)
            if (GtkWidget* child = nth_child(shell, position)) gtk_widget_destroy(child);
        return {};
    }
    MenuContainer* submenu(std::size_t position) override {
        std::vector<GtkWidget*> subs;
        for (GtkWidget* shell : shells_) {
            GtkWidget* child = nth_child(shell, position);
            if (!child || !g_object_get_data(G_OBJECT(child), "velmora-submenu")) return nullptr;
            GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child));
            if (!sub) return nullptr;
            subs.push_back(sub);
        }
        if (handed_out_->size() > 256) handed_out_->pop_front();
        handed_out_->push_back(std::make_unique<GtkShell>(std::move(subs), root_, handed_out_));
        return handed_out_->back().get();
    }
    Status set_enabled(std::size_t position, bool enabled) override {
        if (!nth_child(shells_.front(), position))
            return Err("No menu entry at position " + std::to_string(position));
        for (GtkWidget* shell : shells_)
            if (GtkWidget* child = nth_child(shell, position))
                gtk_widget_set_sensitive(child, enabled);
        return {};
    }

protected:
    std::vector<GtkWidget*> shells_;
    std::shared_ptr<RootState> root_;
    std::deque<std::unique_ptr<GtkShell>>* handed_out_;
};

// The bar's colours when painted dark; the bar carries the class while its window's theme
// says dark.
constexpr const char* kDarkBarCss =
    "menubar.velmora-dark { background: #2B2B2B; background-image: none;"
    " border-bottom: 1px solid #2B2B2B; box-shadow: none; }"
    "menubar.velmora-dark > menuitem { background: #2B2B2B; color: #FFFFFF; }"
    "menubar.velmora-dark > menuitem label { color: #FFFFFF; }"
    "menubar.velmora-dark > menuitem:hover { background: #414141; }"
    "menubar.velmora-dark > menuitem:disabled,"
    " menubar.velmora-dark > menuitem:disabled label { color: #6D6D6D; }"
    "menubar.velmora-dark > menuitem:disabled:hover { background: #2B2B2B; }";

void install_dark_bar_css(GtkWidget* bar) {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, kDarkBarCss, -1, nullptr);
        return p;
    }();
    static bool installed = false;
    if (installed) return;
    GdkScreen* screen = gtk_widget_get_screen(bar);
    if (!screen) return;
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

void apply_theme(GtkWidget* bar, WindowMenuTheme theme) {
    install_dark_bar_css(bar);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    if (dark_menu_bar(theme))
        gtk_style_context_add_class(style, "velmora-dark");
    else
        gtk_style_context_remove_class(style, "velmora-dark");
}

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
          root_(std::make_shared<RootState>(RootState{0, nullptr, {menu_}, false})),
          body_({menu_}, root_, &handed_out_) {}
    ~GtkRoot() override {
        root_->shells = {menu_};  // a late click on the pop-up finds no bar
        for (auto& [window, record] : windows_) {
            if (!record.bar) continue;
            g_signal_handlers_disconnect_by_data(record.bar, this);
            gtk_widget_destroy(record.bar);
        }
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

    Status init_for_window(const MenuWindow& window, WindowMenuTheme theme,
                           bool show_bar) override {
        if (windows_.count(window.window)) return Err(std::string(kAlreadyInitialized));
        WindowRecord& record = windows_[window.window];
        record.theme = theme;
        if (show_bar && window.box) {
            GtkWidget* bar = gtk_menu_bar_new();
            for (const EntrySpec& spec : specs_of(menu_))
                gtk_menu_shell_append(GTK_MENU_SHELL(bar), build(spec, root_));
            gtk_box_pack_start(GTK_BOX(window.box), bar, FALSE, FALSE, 0);
            gtk_box_reorder_child(GTK_BOX(window.box), bar, 0);
            // The window may go first: its bar leaves the appearances with it.
            g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                                 static_cast<GtkRoot*>(self)->forget_bar(gone);
                             }),
                             this);
            record.bar = bar;
            apply_theme(bar, theme);
            gtk_widget_show_all(bar);
            update_shells();
        }
        return {};
    }
    void set_window_menu_theme(std::uint64_t window, WindowMenuTheme theme) override {
        WindowRecord& record = windows_[window];
        record.theme = theme;
        if (record.bar) apply_theme(record.bar, theme);
    }

private:
    struct WindowRecord {
        WindowMenuTheme theme = WindowMenuTheme::FollowSystem;
        GtkWidget* bar = nullptr;
    };
    void forget_bar(GtkWidget* bar) {
        for (auto& [window, record] : windows_)
            if (record.bar == bar) record.bar = nullptr;
        update_shells();
    }
    void update_shells() {
        std::vector<GtkWidget*> shells{menu_};
        for (auto& [window, record] : windows_)
            if (record.bar) shells.push_back(record.bar);
        root_->shells = shells;
        body_.set_shells(std::move(shells));
        handed_out_.clear();
    }

    std::map<std::uint64_t, WindowRecord> windows_;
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

bool dark_menu_bar(WindowMenuTheme theme) {
    switch (theme) {
        case WindowMenuTheme::Dark:
            return true;
        case WindowMenuTheme::Light:
            return false;
        default:
            break;
    }
    if (pellix::current_theme() != pellix::Theme::Dark) return false;
    // A high-contrast theme keeps its own bar.
    GtkSettings* settings = gtk_settings_get_default();
    gchar* name = nullptr;
    if (settings) g_object_get(settings, "gtk-theme-name", &name, nullptr);
    std::string theme_name = name ? name : "";
    g_free(name);
    if (const char* env = std::getenv("GTK_THEME"); env && *env) theme_name = env;
    return theme_name.find("HighContrast") == std::string::npos;
}

std::unique_ptr<MenuLayer> gtk_menu_layer() {
    return std::make_unique<GtkLayer>();
}

}  // namespace velmora::menu
