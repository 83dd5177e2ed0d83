// The wizard actor's one decision.

#include "process/main/runtime/actors/wizard/wizard_actor.hpp"

#include <optional>
#include <utility>

#include "util/wait.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::wizard_actor {

using runtime::Task;

namespace {

struct Loaded {
    store::Activity activity;
    store::Permissions permissions;
};

Task<Status> decide(store::StoreView view, runtime::Sender<store::GenericCommand> commands,
                    runtime::Clock& clock) {
    auto condition = [view]() -> Task<Result<std::optional<Loaded>>> {
        auto reading = store::read_store(view, [](const store::Store& s) -> std::optional<Loaded> {
            const store::App& app = s.root.app;
            if (!app.permissions.loaded || !app.activity.loaded) return std::nullopt;
            return Loaded{app.activity, app.permissions};
        });
        std::optional<Loaded> loaded = co_await std::move(reading);
        co_return loaded;
    };
    auto waiting = util::wait_for_condition(clock, kWizardLoadTimeout, condition);
    Result<Loaded> loaded = co_await std::move(waiting);
    if (!loaded.ok()) co_return Err(std::move(loaded).error());
    if (all_wizard_steps_done(loaded->activity, loaded->permissions)) co_return Status{};
    log::info(kLogTarget, "Detected missing wizard step, opening wizard dialog");
    store::GenericCommand open{
        store::CommandKind::make_app_wizard_dialog_open({store::WizardDialog{}}), {}, {}, {}, {}};
    auto sending = commands.send(std::move(open));
    co_return co_await std::move(sending);
}

}  // namespace

bool all_wizard_steps_done(const store::Activity& a, const store::Permissions& p) {
    return a.has_clicked_get_started &&
           (p.has_camera_permission || a.has_skipped_camera_permissions) &&
           (p.has_microphone_permission || a.has_skipped_microphone_permissions) &&
           (p.has_accessibility_permission || a.has_skipped_accessibility_permissions) &&
           (p.has_screen_capture_permission || a.has_skipped_screen_recording_permissions);
}

Task<void> run_wizard_actor(store::StoreView view, runtime::Sender<store::GenericCommand> commands,
                            runtime::Clock& clock) {
    auto deciding = decide(std::move(view), std::move(commands), clock);
    Status decided = co_await std::move(deciding);
    if (!decided.ok()) {
        log::error(kLogTarget, "Failed to initialize wizard actor: {}", decided.error().message());
    }
}

void create_wizard_actor(runtime::Executor executor,
                         std::shared_ptr<store::StoreManager> store_manager,
                         runtime::Sender<store::GenericCommand> commands, runtime::Clock& clock) {
    (void)runtime::spawn(
        executor, run_wizard_actor(store_manager->clone_store_view(), std::move(commands), clock));
}

}  // namespace velmora::wizard_actor
