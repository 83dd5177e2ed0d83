#pragma once
// The activity actor: loads the onboarding flags and recent choices of `activity.db` into the
// store once (`app.activity.update`), then rewrites the rows whenever an applied command has
// changed the store's `Activity`. It has no handle: its only input is the store-update broadcast.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::activity_actor {

inline constexpr std::string_view kActivityTarget =
    "velmora::process::main::runtime::actors::activity";

struct ActivityActorContext {
    std::shared_ptr<store::StoreManager> store;
    runtime::Sender<store::GenericCommand> commands;
    // None: `paths::activity_database_path()`.
    std::optional<std::filesystem::path> database_path;
};

// Loads, sends, then watches until the broadcast closes; a start-up failure ends it with the
// error line "Failed to initialize activity actor: …".
runtime::Task<void> run_activity_actor(ActivityActorContext context);

void create_activity_actor(runtime::Executor executor, ActivityActorContext context);

}  // namespace velmora::activity_actor
