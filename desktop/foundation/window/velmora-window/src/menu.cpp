#include "velmora/window/menu.hpp"

#include "velmora/log/log.hpp"

namespace velmora::window {
namespace {

constexpr const char* kTarget = "velmora_window::menu";

bool in_menu(const WindowMenuItem& item, bool primary) {
    switch (item.kind()) {
        case WindowMenuItem::Kind::Item:
            return primary ? item.as_item().primary : item.as_item().secondary;
        case WindowMenuItem::Kind::Submenu:
            return primary ? item.as_submenu().primary : item.as_submenu().secondary;
        case WindowMenuItem::Kind::Separator:
            return primary ? item.as_separator().primary : item.as_separator().secondary;
        case WindowMenuItem::Kind::Checkbox:
            return primary ? item.as_checkbox().primary : item.as_checkbox().secondary;
        case WindowMenuItem::Kind::Builtin:
            return primary ? item.as_builtin().primary : item.as_builtin().secondary;
    }
    return false;
}

std::vector<WindowMenuItem> filtered(const std::vector<WindowMenuItem>& items, bool primary) {
    std::vector<WindowMenuItem> out;
    for (const WindowMenuItem& item : items)
        if (in_menu(item, primary)) out.push_back(item);
    return out;
}

std::optional<menu::Accelerator> accelerator_of(const std::optional<WindowMenuAccelerator>& a) {
    if (!a) return std::nullopt;
    if (!menu::is_key_code(a->key)) {
        log::warn(kTarget, "Failed to parse accelerator key: {}", a->key);
        return std::nullopt;
    }
    std::uint32_t mods = 0;
    if (a->shift.value_or(false)) mods |= menu::kShift;
    if (a->meta.value_or(false)) mods |= menu::kMeta;
    if (a->control.value_or(false) || a->cmd_or_control.value_or(false)) mods |= menu::kControl;
    if (a->alt.value_or(false)) mods |= menu::kAlt;
    return menu::Accelerator(mods, a->key);
}

menu::Predefined predefined_of(store::BuiltinMenuItem item) {
    switch (item) {
        case store::BuiltinMenuItem::About:
            return menu::Predefined::About;
        case store::BuiltinMenuItem::Services:
            return menu::Predefined::Services;
        case store::BuiltinMenuItem::Hide:
            return menu::Predefined::Hide;
        case store::BuiltinMenuItem::HideOthers:
            return menu::Predefined::HideOthers;
        case store::BuiltinMenuItem::ShowAll:
            return menu::Predefined::ShowAll;
        case store::BuiltinMenuItem::Cut:
            return menu::Predefined::Cut;
        case store::BuiltinMenuItem::Copy:
            return menu::Predefined::Copy;
        case store::BuiltinMenuItem::Paste:
            return menu::Predefined::Paste;
    }
    return menu::Predefined::About;
}

// ---- the difference of two lists (Myers), as keep / delete / insert steps

enum class Step { Keep, Delete, Insert };

std::vector<Step> difference(const std::vector<WindowMenuItem>& a,
                             const std::vector<WindowMenuItem>& b) {
    const int n = int(a.size()), m = int(b.size()), max = n + m;
    const int offset = max + 1;
    std::vector<int> v(std::size_t(2 * max + 3), 0);
    std::vector<std::vector<int>> trace;
    int found_d = -1;
    for (int d = 0; d <= max && found_d < 0; ++d) {
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                        ? v[offset + k + 1]
                        : v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) ++x, ++y;
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found_d = d;
                break;
            }
        }
    }
    trace.push_back(v);
    std::vector<Step> steps;
    int x = n, y = m;
    for (int d = found_d; d > 0; --d) {
        const std::vector<int>& pv = trace[std::size_t(d)];  // state before round d
        const int k = x - y;
        const bool down = k == -d || (k != d && pv[offset + k - 1] < pv[offset + k + 1]);
        const int pk = down ? k + 1 : k - 1;
        const int px = pv[offset + pk];
        const int py = px - pk;
        while (x > px + (down ? 0 : 1) && y > py + (down ? 1 : 0)) {
            steps.push_back(Step::Keep);
            --x, --y;
        }
        steps.push_back(down ? Step::Insert : Step::Delete);
        x = px, y = py;
    }
    while (x > 0 && y > 0) {
        steps.push_back(Step::Keep);
        --x, --y;
    }
    return {steps.rbegin(), steps.rend()};
}

bool same_label_submenus(const WindowMenuItem& a, const WindowMenuItem& b) {
    return a.is_submenu() && b.is_submenu() && a.as_submenu().label == b.as_submenu().label;
}

}  // namespace

menu::EntrySpec entry_for(const WindowMenuItem& item, bool primary) {
    menu::EntrySpec e;
    switch (item.kind()) {
        case WindowMenuItem::Kind::Item: {
            const auto& v = item.as_item();
            e.kind = menu::EntryKind::Item;
            e.id = v.id;
            e.label = v.label;
            e.enabled = v.enabled;
            e.accelerator = accelerator_of(v.accelerator);
            break;
        }
        case WindowMenuItem::Kind::Checkbox: {
            const auto& v = item.as_checkbox();
            e.kind = menu::EntryKind::Check;
            e.id = v.id;
            e.label = v.label;
            e.enabled = v.enabled;
            e.checked = v.checked;
            e.accelerator = accelerator_of(v.accelerator);
            break;
        }
        case WindowMenuItem::Kind::Submenu: {
            const auto& v = item.as_submenu();
            e.kind = menu::EntryKind::Submenu;
            e.label = v.label;
            e.enabled = v.enabled;
            for (const WindowMenuItem& child : v.items)
                if (in_menu(child, primary)) e.children.push_back(entry_for(child, primary));
            break;
        }
        case WindowMenuItem::Kind::Separator:
            e.kind = menu::EntryKind::Separator;
            break;
        case WindowMenuItem::Kind::Builtin: {
            const auto& v = item.as_builtin();
            e.kind = menu::EntryKind::Predefined;
            e.label = v.label;
            e.predefined = predefined_of(v.item);
            break;
        }
    }
    return e;
}

std::optional<std::string> match_shortcut(const std::vector<WindowMenuItem>& items,
                                          const request::Shortcut& s) {
    auto matches = [&](bool enabled, const std::optional<WindowMenuAccelerator>& a) {
        if (!enabled || !a) return false;
        const bool control = a->control.value_or(false) || a->cmd_or_control.value_or(false);
        return s.ctrl == control && s.shift == a->shift.value_or(false) &&
               s.meta == a->meta.value_or(false) && s.alt == a->alt.value_or(false) &&
               s.code == a->key;
    };
    for (const WindowMenuItem& item : items) {
        if (item.is_item() && matches(item.as_item().enabled, item.as_item().accelerator))
            return item.as_item().id;
        if (item.is_checkbox() &&
            matches(item.as_checkbox().enabled, item.as_checkbox().accelerator))
            return item.as_checkbox().id;
        if (item.is_submenu())
            if (auto found = match_shortcut(item.as_submenu().items, s)) return found;
    }
    return std::nullopt;
}

Status sync_native_menu(menu::MenuContainer& native, const std::vector<WindowMenuItem>& before,
                        const std::vector<WindowMenuItem>& after, bool primary) {
    const std::vector<Step> steps = difference(before, after);
    std::size_t p = 0, i = 0, j = 0;  // native position, index in before, index in after
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step step = steps[s];
        if (step == Step::Keep) {
            ++p, ++i, ++j;
            continue;
        }
        // A submenu removed and put back under the same label is edited in place.
        if (s + 1 < steps.size() && steps[s + 1] != Step::Keep && steps[s + 1] != step) {
            const WindowMenuItem& old_item = before[i];
            const WindowMenuItem& new_item = after[j];
            if (same_label_submenus(old_item, new_item)) {
                ++s;
                if (menu::MenuContainer* sub = native.submenu(p)) {
                    VELMORA_TRY(
                        sync_native_menu(*sub, filtered(old_item.as_submenu().items, primary),
                                         filtered(new_item.as_submenu().items, primary), primary));
                    if (old_item.as_submenu().enabled != new_item.as_submenu().enabled)
                        VELMORA_TRY(native.set_enabled(p, new_item.as_submenu().enabled));
                } else {
                    VELMORA_TRY(native.remove(p));
                    VELMORA_TRY(native.insert(p, entry_for(new_item, primary)));
                }
                ++p, ++i, ++j;
                continue;
            }
        }
        if (step == Step::Delete) {
            VELMORA_TRY(native.remove(p));
            ++i;
        } else {
            VELMORA_TRY(native.insert(p, entry_for(after[j], primary)));
            ++p, ++j;
        }
    }
    return {};
}

AppMenu::AppMenu(std::unique_ptr<menu::MenuLayer> layer)
    : layer_(std::move(layer)),
      primary_(layer_->create_root("primary")),
      secondary_(layer_->create_root("secondary")) {}

Status AppMenu::update(std::vector<WindowMenuItem> items) {
    Status done = sync_native_menu(*primary_, filtered(items_, true), filtered(items, true), true);
    if (done.ok())
        done =
            sync_native_menu(*secondary_, filtered(items_, false), filtered(items, false), false);
    if (done.ok()) {
        items_ = std::move(items);
        return {};
    }
    // Half an update would leave the native menus out of step with the kept list, and every
    // later difference would land on the wrong entries.
    if (Status rebuilt = rebuild(); !rebuilt.ok())
        log::error(kTarget, "Failed to rebuild the app menu: {}", rebuilt.error().message());
    return done;
}

Status AppMenu::init_for_window(std::uint64_t window) {
    VELMORA_TRY(
        primary_->init_for_window({window, nullptr}, menu::WindowMenuTheme::FollowSystem, false));
    windows_.push_back(window);
    return {};
}

Status AppMenu::rebuild() {
    primary_ = layer_->create_root("primary");
    secondary_ = layer_->create_root("secondary");
    for (std::uint64_t window : windows_)
        (void)primary_->init_for_window({window, nullptr}, menu::WindowMenuTheme::FollowSystem,
                                        false);
    VELMORA_TRY(sync_native_menu(*primary_, {}, filtered(items_, true), true));
    return sync_native_menu(*secondary_, {}, filtered(items_, false), false);
}

Status AppMenu::show_context_menu(const menu::PopupTarget& target,
                                  const std::vector<WindowMenuItem>& items) {
    std::unique_ptr<menu::RootMenu> context = layer_->create_root("context", true);
    for (std::size_t i = 0; i < items.size(); ++i)
        VELMORA_TRY(context->insert(i, entry_for(items[i], true)));
    return context->popup(target);
}

Status AppMenu::show_menu(const menu::PopupTarget& target) {
    if (Status shown = secondary_->popup(target); !shown.ok())
        log::warn(kTarget, "Failed to show the app menu: {}", shown.error().message());
    return {};
}

}  // namespace velmora::window
