// The background kind request: completes the missing colours from the user's last choice of
// that kind, else from the defaults, and sends the complete kind to the project and the activity.

#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"

namespace velmora::command_actor {

using store::BackgroundKind;
using store::RgbColor;

namespace {

constexpr RgbColor kDefaultSolid{117, 58, 136};
constexpr RgbColor kDefaultGradientEnd{204, 43, 90};

}  // namespace

Task<Status> run_background_main_kind_request(std::string project_id,
                                              store::BackgroundKindUpdate update,
                                              std::optional<std::uint32_t> interaction,
                                              store::StoreView store, CommandSender commands) {
    std::optional<BackgroundKind> complete;
    bool solid = update.is_solid();
    if (solid && update.as_solid().color) {
        complete = BackgroundKind::make_solid({*update.as_solid().color});
    } else if (!solid && update.as_gradient().start && update.as_gradient().end) {
        complete =
            BackgroundKind::make_gradient({*update.as_gradient().start, *update.as_gradient().end});
    } else {
        // A partly given gradient is not mixed with the stored one: the stored choice, whichever
        // kind it holds, or the default, replaces it whole.
        auto reading = store::read_store(store, [solid](const store::Store& s) {
            const store::Activity& activity = s.root.app.activity;
            return solid ? activity.latest_solid_background_kind
                         : activity.latest_gradient_background_kind;
        });
        complete = co_await std::move(reading);
        if (!complete) {
            complete = solid ? BackgroundKind::make_solid({kDefaultSolid})
                             : BackgroundKind::make_gradient({kDefaultSolid, kDefaultGradientEnd});
        }
    }
    auto first = send_command(
        commands,
        make_command(
            store::CommandKind::make_project_timeline_background_main_kind_update({*complete}),
            project_scope(std::move(project_id)), interaction));
    Status sent = co_await std::move(first);
    if (!sent.ok()) co_return sent;
    auto second = send_command(
        std::move(commands),
        make_command(
            store::CommandKind::make_app_activity_latest_background_kind_update({*complete})));
    co_return co_await std::move(second);
}

}  // namespace velmora::command_actor
