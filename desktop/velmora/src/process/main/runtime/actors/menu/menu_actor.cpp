#include "process/main/runtime/actors/menu/menu_actor.hpp"

#include <optional>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/menu/table.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::menu_actor {

using runtime::Task;

void collect_menu_commands(const std::vector<store::MenuItem>& items, CommandTable& table) {
    for (const store::MenuItem& item : items) {
        if (item.is_item()) {
            table.insert_or_assign(item.as_item().id, *item.as_item().command);
        } else if (item.is_checkbox()) {
            table.insert_or_assign(item.as_checkbox().id, *item.as_checkbox().command);
        } else if (item.is_submenu()) {
            collect_menu_commands(item.as_submenu().items, table);
        }
    }
}

namespace {
void prefix_ids(std::vector<store::MenuItem>& items, const std::string& prefix) {
    for (store::MenuItem& item : items) {
        if (item.is_item())
            item.as_item().id = prefix + item.as_item().id;
        else if (item.is_checkbox())
            item.as_checkbox().id = prefix + item.as_checkbox().id;
        else if (item.is_submenu())
            prefix_ids(item.as_submenu().items, prefix);
    }
}
}  // namespace

store::Menu with_context_ids(store::Menu menu, std::uint32_t serial) {
    prefix_ids(menu.items, "context-" + std::to_string(serial) + "-");
    return menu;
}

namespace {

struct MenuActorState {
    std::shared_ptr<store::StoreManager> store;
    window_actor::WindowActorHandle window;
    runtime::Sender<store::GenericCommand> commands;
    std::optional<store::Menu> menu;  // none until the first patch
    CommandTable app_menu_commands;
    CommandTable context_menu_commands;
    std::uint32_t context_serial = 0;  // wraps
};

Task<Status> refresh_application_menu(MenuActorState& state) {
    auto reading = store::read_store(state.store->clone_store_view(), [](const store::Store& s) {
        return build_application_menu(s.root);
    });
    store::Menu menu = co_await std::move(reading);
    if (state.menu && *state.menu == menu) co_return Status{};
    CommandTable table;
    collect_menu_commands(menu.items, table);
    state.app_menu_commands = std::move(table);
    state.menu = menu;
    auto sending = state.window.update_app_menu(std::move(menu));
    co_return co_await std::move(sending);
}

Task<Status> show_context_menu(MenuActorState& state, ShowContextMenu request) {
    store::Menu menu = with_context_ids(std::move(request.menu), ++state.context_serial);
    CommandTable table;
    collect_menu_commands(menu.items, table);
    state.context_menu_commands = std::move(table);
    auto sending = state.window.show_context_menu(std::move(menu), request.window_id);
    co_return co_await std::move(sending);
}

Task<Status> handle_click(MenuActorState& state, const std::string& id) {
    log::debug(kLogTarget, "Received menu item clicked event: {}", id);
    const CommandTable* tables[] = {&state.app_menu_commands, &state.context_menu_commands};
    for (const CommandTable* table : tables) {
        auto it = table->find(id);
        if (it == table->end()) continue;
        auto sending = state.commands.send(it->second);
        co_return co_await std::move(sending);
    }
    co_return Status{};
}

Task<void> run_menu_actor(MenuActorState state, runtime::Receiver<MenuActorRequest> requests,
                          store::StoreUpdateReceiver updates,
                          runtime::BroadcastReceiver<window_actor::WindowEvent> events) {
    for (;;) {
        auto next =
            co_await runtime::select(requests.on_recv(), updates.on_recv(), events.on_recv());
        if (next.index() == 0) {
            auto request = std::move(std::get<0>(next));
            if (!request) {
                log::error(kLogTarget, "Menu actor channel closed");
                co_return;
            }
            Status shown;
            if (auto* context = std::get_if<ShowContextMenu>(&*request)) {
                auto showing = show_context_menu(state, std::move(*context));
                shown = co_await std::move(showing);
            } else {
                auto showing = state.window.show_menu(std::get<ShowWindowMenu>(*request).window_id);
                shown = co_await std::move(showing);
            }
            if (!shown.ok())
                log::error(kLogTarget, "Failed to show menu: {}", shown.error().chain_text());
        } else if (next.index() == 1) {
            auto update = std::move(std::get<1>(next));
            if (std::holds_alternative<runtime::Closed>(update)) {
                log::error(kLogTarget, "Failed to receive store update in menu actor: Closed");
                co_return;
            }
            if (auto* lagged = std::get_if<runtime::Lagged>(&update)) {
                log::warn(kLogTarget, "Menu actor lagged store updates: {}, refreshing menu...",
                          lagged->count);
            } else if (std::get<store::StoreUpdate>(update).is_history()) {
                continue;
            }
            auto refreshing = refresh_application_menu(state);
            Status refreshed = co_await std::move(refreshing);
            if (!refreshed.ok())
                log::error(kLogTarget, "Failed to handle store update in menu actor: {}",
                           refreshed.error().chain_text());
        } else {
            auto event = std::move(std::get<2>(next));
            if (std::holds_alternative<runtime::Closed>(event)) {
                log::error(kLogTarget, "Failed to receive window event in menu actor: Closed");
                co_return;
            }
            // Lost events are lost clicks; menus must keep working for the rest of the run.
            if (auto* lagged = std::get_if<runtime::Lagged>(&event)) {
                log::warn(kLogTarget, "Menu actor lagged window events: {}", lagged->count);
                continue;
            }
            const auto& value = std::get<window_actor::WindowEvent>(event);
            if (auto* clicked = std::get_if<window_actor::MenuItemClicked>(&value)) {
                auto handling = handle_click(state, clicked->id);
                Status handled = co_await std::move(handling);
                if (!handled.ok())
                    log::error(kLogTarget, "Failed to handle window event in menu actor: {}",
                               handled.error().chain_text());
            }
        }
    }
}

}  // namespace

MenuActorHandle create_menu_actor(runtime::Executor executor,
                                  std::shared_ptr<store::StoreManager> store,
                                  window_actor::WindowActorHandle window,
                                  runtime::Sender<store::GenericCommand> commands) {
    auto updates = store->subscribe_store_updates();
    auto events = window.subscribe_window_events();
    MenuActorState state{std::move(store), std::move(window), std::move(commands)};
    return MenuActorHandle(main_runtime::start_actor<MenuActorRequest>(
        executor, kMenuRequestCapacity,
        [state = std::move(state), updates = std::move(updates),
         events = std::move(events)](auto receiver) mutable {
            return run_menu_actor(std::move(state), std::move(receiver), std::move(updates),
                                  std::move(events));
        }));
}

}  // namespace velmora::menu_actor
