#pragma once
// What other actors hold of the menu actor: its bounded request channel.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/menu.hpp"

namespace velmora::menu_actor {

inline constexpr std::size_t kMenuRequestCapacity = 32;

struct ShowContextMenu {
    store::Menu menu;
    std::uint32_t window_id = 0;
};
struct ShowWindowMenu {
    std::uint32_t window_id = 0;
};

using MenuActorRequest = std::variant<ShowContextMenu, ShowWindowMenu>;

class MenuActorHandle {
public:
    explicit MenuActorHandle(runtime::Sender<MenuActorRequest> requests)
        : requests_(std::move(requests)) {}
    static MenuActorHandle closed() {
        return MenuActorHandle(actors::closed_request_sender<MenuActorRequest>());
    }

    // Pops the items up as a context menu of the window.
    runtime::Task<Status> show_context_menu(store::Menu menu, std::uint32_t window_id) const {
        return actors::queue_request(requests_,
                                     MenuActorRequest(ShowContextMenu{std::move(menu), window_id}));
    }
    // Pops the application menu up in the window.
    runtime::Task<Status> show_window_menu(std::uint32_t window_id) const {
        return actors::queue_request(requests_, MenuActorRequest(ShowWindowMenu{window_id}));
    }

    const runtime::Sender<MenuActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<MenuActorRequest> requests_;
};

}  // namespace velmora::menu_actor
