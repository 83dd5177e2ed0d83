// The screen-picker region of a project source: the main window is hidden while the picker
// child runs; the picked region binds the source to the display it lies on.

#include <algorithm>
#include <limits>

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

namespace {

std::int32_t as_region_size(std::uint32_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Task<Status> handle_project_source_select_region_with_screen_picker_request(
    std::string project_id, std::string project_source_id, window_actor::WindowActorHandle window,
    store::StoreView store, CommandSender commands, main_runtime::ScreenPickerProgram program) {
    auto locking = window.acquire_main_window_invisibility_lock();
    Result<window_actor::MainWindowInvisibilityLock> lock = co_await std::move(locking);
    if (!lock.ok()) co_return Err(std::move(lock).error());
    // Held until the handler ends, on every path: its release is sent then.
    window_actor::MainWindowInvisibilityLock held = std::move(*lock);

    auto picking = main_runtime::run_screen_picker(screen_picker::ScreenPickerMode::Region,
                                                   std::move(program));
    Result<std::optional<screen_picker::ScreenPickerSelection>> picked =
        co_await std::move(picking);
    if (!picked.ok()) {
        log::error(kLogTarget, "Failed to select region with screen picker: {}",
                   picked.error().full_text());
        co_return Status{};
    }
    if (!*picked) {
        log::info(kLogTarget, "Screen picker cancelled");
        co_return Status{};
    }
    std::optional<main_runtime::PickedRegion> region = main_runtime::picked_region(**picked);
    if (!region) {
        log::error(kLogTarget, "Invalid screen picker selection for region selection");
        co_return Status{};
    }

    auto reading = store::read_store(store, [](const store::Store& s) {
        std::vector<store::Source> sources;
        for (const auto& [id, source] : s.root.app.sources) sources.push_back(source);
        return sources;
    });
    std::vector<store::Source> sources = co_await std::move(reading);
    const store::Source* display = nullptr;
    for (const store::Source& source : sources) {
        if (source.kind.is_screen() && !source.kind.as_screen().is_window &&
            source.id == region->display_id) {
            display = &source;
            break;
        }
    }
    if (!display) {
        log::error(kLogTarget,
                   "No matching source found for screen picker selection with display ID: {}",
                   region->display_id);
        co_return Status{};
    }
    store::ScreenRegion bound{region->physical.x, region->physical.y,
                              as_region_size(region->physical.width),
                              as_region_size(region->physical.height)};
    store::SourceConfiguration configuration =
        store::SourceConfiguration::make_screen({std::move(bound)});
    auto sending =
        send_command(std::move(commands),
                     make_command(store::CommandKind::make_project_source_binding_update(
                                      {display->id, std::move(configuration)}),
                                  store::Scope::make_project_source(
                                      {std::move(project_id), std::move(project_source_id)})));
    co_return co_await std::move(sending);
}

}  // namespace velmora::command_actor
