#pragma once

// The menu layer: native menus edited in place, entry by entry, by position. Two back ends:
// GTK 3 (a GtkMenu per root and per submenu, a widget per entry; used on the loop thread only)
// and a recording one for tests and inspection, which keeps the tree and a line per operation.
// Choosing an entry sends its id on one process-wide event channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace velmora::menu {

// Modifier bits of an accelerator.
enum Modifier : std::uint32_t {
    kAlt = 0x1,
    kControl = 0x8,
    kMeta = 0x40,
    kShift = 0x200,
    kSuper = 0x2000,
};

// A key combination shown beside an entry's label. Meta is held as Super.
struct Accelerator {
    std::uint32_t modifiers = 0;
    std::string key;  // a UI Events `code` value
    Accelerator() = default;
    Accelerator(std::optional<std::uint32_t> mods, std::string code);
};

// Whether `code` is one of the UI Events KeyboardEvent `code` values.
bool is_key_code(std::string_view code);
// "Ctrl+", "Shift+", "Alt+", "Windows+" as set, then the key's text ("Ctrl+Shift+Z").
std::string display_text(const Accelerator& accelerator);

// Entries whose label, accelerator and action are fixed by their kind.
enum class Predefined {
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    ToggleFullScreen,
    Hide,
    HideOthers,
    ShowAll,
    Close,
    Exit,
    About,
    Services,
    BringAllToFront,
};
std::string_view predefined_name(Predefined p);
// The label shown when the entry brings none ("&Copy", "Cu&t", ...).
std::string_view default_label(Predefined p);
// The accelerator shown beside the kind's label, if it has one (Copy: Ctrl+C, Close: Alt+F4).
std::optional<Accelerator> default_accelerator_for(Predefined p);

// What an About entry may show; every field optional.
struct AboutInfo {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> version_detail;  // shown in parentheses after the version
    std::vector<std::string> authors;
    std::optional<std::string> note;
    std::optional<std::string> footnote;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> other_text;  // not shown
};
// The version and its detail ("1.2 (beta)"), or none without a version.
std::optional<std::string> format_about_version(const AboutInfo& info);
// The About box's text, a line per field present, and its title ("About <name>").
std::string about_text(const AboutInfo& info);
std::string about_title(const AboutInfo& info);
// Shows the About box (information, one OK button), not modal, and returns at once; loop
// thread only.
void show_about_dialog(const AboutInfo& info);

enum class EntryKind { Item, Check, Submenu, Separator, Predefined };
std::string_view kind_name(EntryKind kind);  // "item", "check", "submenu", ...

// One entry to insert; a submenu brings its children.
struct EntrySpec {
    EntryKind kind = EntryKind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    Predefined predefined = Predefined::About;
    std::optional<AboutInfo> about;  // an About entry with it shows the About box
    std::vector<EntrySpec> children;
};

// A menu or submenu edited by position.
class MenuContainer {
public:
    virtual ~MenuContainer() = default;
    virtual std::size_t size() const = 0;
    // Fails when `position` lies beyond the end.
    virtual Status insert(std::size_t position, const EntrySpec& entry) = 0;
    // A position with no entry is logged and ignored.
    virtual Status remove(std::size_t position) = 0;
    // The submenu at `position`, or null when that entry is not one.
    virtual MenuContainer* submenu(std::size_t position) = 0;
    // Sets a submenu's (or any entry's) enabled state.
    virtual Status set_enabled(std::size_t position, bool enabled) = 0;
};

// Where a pop-up shows: a window of the layer (the GtkWindow), at the pointer or at a client
// position in logical pixels.
struct PopupTarget {
    std::uint64_t window = 0;
    GtkWidget* widget = nullptr;
    std::optional<std::pair<double, double>> position;
};

// How a window's menu bar is painted: dark, light, or dark when the desktop is (and no
// high-contrast theme is in use).
enum class WindowMenuTheme { Dark = 0, Light = 1, FollowSystem = 2 };
// Whether a bar with `theme` is painted dark.
bool dark_menu_bar(WindowMenuTheme theme);

// A window the menu is set up for: the layer's window id (never reused), and with the bar
// shown, the box the bar is packed at the top of.
struct MenuWindow {
    std::uint64_t window = 0;
    GtkWidget* box = nullptr;
};

class RootMenu : public MenuContainer {
public:
    // Shows the menu over the window; a one-off menu (see MenuLayer) lives on until it closes.
    virtual Status popup(const PopupTarget& target) = 0;
    // Records the window with its theme; with `show_bar`, the menu also shows as the window's
    // menu bar. A window already recorded fails with kAlreadyInitialized and changes nothing.
    virtual Status init_for_window(const MenuWindow& window, WindowMenuTheme theme,
                                   bool show_bar) = 0;
    // A recorded window's theme (a window not yet recorded is recorded with it).
    virtual void set_window_menu_theme(std::uint64_t window, WindowMenuTheme theme) = 0;
};

inline constexpr std::string_view kAlreadyInitialized =
    "This menu has already been initialized for this hwnd`";

class MenuLayer {
public:
    virtual ~MenuLayer() = default;
    // `name` names the menu in recorded operations.
    virtual std::unique_ptr<RootMenu> create_root(std::string name, bool one_off = false) = 0;
};

// GTK menus; every call on the loop thread.
std::unique_ptr<MenuLayer> gtk_menu_layer();

// The tree and the operations, as text lines:
//   `<menu> <insert|remove|enable> <path> [<kind> <label JSON>|<bool>]`
// and, by entries(), `<menu> entry <path> <kind> <label JSON>[ checked][ disabled][ accel=T]`.
class RecordingMenuLayer final : public MenuLayer {
public:
    RecordingMenuLayer();
    ~RecordingMenuLayer() override;
    std::unique_ptr<RootMenu> create_root(std::string name, bool one_off = false) override;
    std::vector<std::string> take_operations();
    // Every entry of every root still alive, depth first.
    std::vector<std::string> entries() const;
    // The pop-ups asked for: `<menu> popup <window>`.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// ---- events

struct MenuEvent {
    std::string id;
};
// Sends on the process-wide channel (unbounded).
void send_menu_event(MenuEvent event);
// Waits for the next event.
MenuEvent receive_menu_event();

// What an editing entry (Cut, Copy, Paste) runs in a window: the shell hands each window's
// hook, called with "Cut", "Copy", "Paste" or "SelectAll".
void set_window_edit_hook(std::uint64_t window, std::function<void(std::string_view)> hook);
void clear_window_edit_hook(std::uint64_t window);

// "&" marks as GTK mnemonics: "&&" → "&", "&x" → "_x", "_" → "__".
std::string mnemonic_label(std::string_view label);

}  // namespace velmora::menu
