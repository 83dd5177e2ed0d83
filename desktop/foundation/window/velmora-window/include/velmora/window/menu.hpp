#pragma once

// The application menu of the windows. Until the menu layer exists this keeps the last items
// and shows nothing.

#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window {

class AppMenu {
public:
    virtual ~AppMenu() = default;
    virtual Status update(std::vector<WindowMenuItem> items) = 0;
    virtual Status show_context_menu(WindowId window, std::vector<WindowMenuItem> items) = 0;
    virtual Status show_menu(WindowId window) = 0;
    // The id of the menu item whose accelerator the shortcut matches, if any.
    virtual Result<std::optional<std::string>> handle_shortcut(const request::Shortcut& s) = 0;
};

class StubAppMenu final : public AppMenu {
public:
    Status update(std::vector<WindowMenuItem> items) override {
        items_ = std::move(items);
        return {};
    }
    Status show_context_menu(WindowId, std::vector<WindowMenuItem>) override { return {}; }
    Status show_menu(WindowId) override { return {}; }
    Result<std::optional<std::string>> handle_shortcut(const request::Shortcut&) override {
        return std::optional<std::string>{};
    }

private:
    std::vector<WindowMenuItem> items_;
};

}  // namespace velmora::window
