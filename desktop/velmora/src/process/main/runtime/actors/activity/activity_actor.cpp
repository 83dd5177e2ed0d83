#include "process/main/runtime/actors/activity/activity_actor.hpp"

#include "paths/paths.hpp"
#include "process/main/runtime/actors/command/store_update_filters.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/store_core/view.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::activity_actor {

using runtime::Task;

namespace {

Task<void> save(const ActivityActorContext& context, const sqlite_manager::DatabasePool& pool) {
    log::info(kActivityTarget, "Persisting activity to storage...");
    auto reading = store::read_store(context.store->clone_store_view(),
                                     [](const store::Store& s) { return s.root.app.activity; });
    store::Activity activity = co_await std::move(reading);
    // Rows written before the stored values reached the store would replace them with defaults.
    if (!activity.loaded) {
        log::warn(kActivityTarget, "Activity not loaded yet; not saved");
        co_return;
    }
    auto saving = store_persistence::save_activity(pool, std::move(activity));
    Status saved = co_await std::move(saving);
    if (saved.ok()) {
        log::info(kActivityTarget, "Activity updated and saved to storage.");
    } else {
        log::error(kActivityTarget, "Failed to save activity to storage: {}",
                   saved.error().full_text());
    }
}

Task<Status> watch_activity(const ActivityActorContext& context) {
    log::info(kActivityTarget, "Initializing activity...");
    auto updates = context.store->subscribe_store_updates();
    std::filesystem::path path;
    if (context.database_path) {
        path = *context.database_path;
    } else {
        auto found = paths::activity_database_path();
        if (!found.ok())
            co_return Err(std::move(found).error().context(
                "Failed to obtain the path for the activity storage database file."));
        path = std::move(*found);
    }
    CO_TRY(pool, store_persistence::open_activity_database(path));
    CO_TRY(activity, store_persistence::load_activity(pool, store::Activity{}));
    activity.loaded = true;
    store::GenericCommand command;
    command.kind = store::CommandKind(store::CommandKind::AppActivityUpdate{std::move(activity)});
    CO_CHECK(context.commands.send(std::move(command)));

    for (;;) {
        auto received = co_await updates.recv();
        if (std::holds_alternative<runtime::Closed>(received)) {
            log::error(kActivityTarget, "Failed to receive store update in activity actor: Closed");
            co_return Status{};
        }
        if (auto* lagged = std::get_if<runtime::Lagged>(&received)) {
            log::warn(kActivityTarget, "Activity actor lagged store updates: {}", lagged->count);
        } else if (!command_actor::store_update_has_activity_patch(
                       std::get<store::StoreUpdate>(received))) {
            continue;
        }
        co_await save(context, pool);
    }
}

}  // namespace

Task<void> run_activity_actor(ActivityActorContext context) {
    auto watching = watch_activity(context);
    Status ended = co_await std::move(watching);
    if (!ended.ok())
        log::error(kActivityTarget, "Failed to initialize activity actor: {}",
                   ended.error().full_text());
}

void create_activity_actor(runtime::Executor executor, ActivityActorContext context) {
    (void)runtime::spawn(executor, run_activity_actor(std::move(context)));
}

}  // namespace velmora::activity_actor
