// The settings actor's start-up and loop.

#include "process/main/runtime/actors/settings/settings_actor.hpp"

#include "paths/paths.hpp"
#include "process/main/runtime/actors/command/store_update_filters.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_core/view.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::settings_actor {

using runtime::Task;

namespace {

Task<store::Settings> copy_settings(store::StoreView view) {
    auto reading = store::read_store(
        std::move(view), [](const store::Store& s) { return store::Settings(s.root.settings); });
    co_return co_await std::move(reading);
}

Task<void> save(store::StoreView view, sqlite_manager::DatabasePool pool) {
    log::info(kLogTarget, "Persisting settings to storage...");
    auto copying = copy_settings(std::move(view));
    store::Settings settings = co_await std::move(copying);
    // Until the stored settings have reached the store its node holds the defaults; writing
    // them would replace what the user chose.
    if (!settings.loaded) {
        log::debug(kLogTarget, "Settings not loaded yet, nothing saved.");
        co_return;
    }
    auto saving = store_persistence::save_settings(std::move(pool), std::move(settings));
    Status saved = co_await std::move(saving);
    if (!saved.ok()) {
        log::error(kLogTarget, "Failed to save settings to storage: {}", saved.error().message());
    } else {
        log::info(kLogTarget, "Settings updated and saved to storage.");
    }
}

}  // namespace

Task<Status> run_settings_actor_at(std::filesystem::path database_path,
                                   std::shared_ptr<store::StoreManager> store_manager,
                                   runtime::Sender<store::GenericCommand> commands) {
    log::info(kLogTarget, "Initializing settings...");
    // Subscribed before the database is touched: a change made during the load is saved.
    store::StoreUpdateReceiver updates = store_manager->subscribe_store_updates();
    store::StoreView view = store_manager->clone_store_view();
    store_manager.reset();

    CO_TRY(pool, store_persistence::open_settings_database(database_path));
    CO_TRY(settings, store_persistence::load_settings(pool, store::initial_settings()));
    settings.loaded = true;
    store::GenericCommand update{
        store::CommandKind::make_settings_update({std::move(settings)}), {}, {}, {}, {}};
    CO_CHECK(commands.send(std::move(update)));

    while (true) {
        auto receiving = updates.recv();
        runtime::BroadcastResult<store::StoreUpdate> item = co_await std::move(receiving);
        if (std::holds_alternative<runtime::Closed>(item)) {
            log::error(kLogTarget, "Failed to receive store update in settings actor: Closed");
            co_return Status{};
        }
        if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
            log::warn(kLogTarget, "Settings actor lagged store updates: {}", lag->count);
        } else if (!command_actor::store_update_has_settings_patch(
                       std::get<store::StoreUpdate>(item))) {
            continue;
        }
        auto saving = save(view, pool);
        co_await std::move(saving);
    }
}

Task<void> run_settings_actor(std::shared_ptr<store::StoreManager> store_manager,
                              runtime::Sender<store::GenericCommand> commands,
                              task_actor::TaskActorHandle) {
    auto path = paths::settings_database_path();
    Status ran;
    if (!path.ok()) {
        ran = Err(std::move(path).error().context(
            "Failed to obtain the path for the settings storage database file."));
    } else {
        auto running =
            run_settings_actor_at(std::move(*path), std::move(store_manager), std::move(commands));
        ran = co_await std::move(running);
    }
    if (!ran.ok()) {
        log::error(kLogTarget, "Failed to initialize settings actor: {}", ran.error().message());
    }
}

}  // namespace velmora::settings_actor
