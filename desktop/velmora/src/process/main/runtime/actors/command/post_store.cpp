// The post-store effect handler: the follow-up work that must see the store already changed.
// It never fails the command.

#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::command_actor {

using K = store::CommandKind::Kind;

Status run_command_post_store_effect_handler(const CommandHandlerContext& ctx,
                                             const store::GenericCommand& command) {
    const store::CommandKind& kind = command.kind;
    switch (kind.kind()) {
        case K::ProjectSourceBindingUpdate: {
            std::optional<std::string_view> project;
            if (command.scope) project = store::scope_project_id(*command.scope);
            if (!project) {
                log::error(kLogTarget, "No project scope in project source binding update command");
                return {};
            }
            spawn_command_task(ctx, record_latest_project_sources_configs(ctx.command_sender,
                                                                          std::string(*project)));
            return {};
        }
        case K::RequestChangelogDialogOpen:
            spawn_command_task(ctx, run_changelog_dialog_open_request(ctx.command_sender));
            return {};
        case K::SettingsUpdate:
            spawn_command_task(
                ctx, update_countdown_sound_after_settings_update(
                         ctx.sound_effect, kind.as_settings_update().settings.countdown_sound));
            return {};
        case K::SettingsPlaybackQualityUpdate:
            spawn_command_task(ctx, restart_playback_after_quality_update(ctx.playback));
            return {};
        case K::RequestSettingsTeleprompterTransparencyUpdate:
            spawn_command_task(ctx, run_teleprompter_transparency_request(
                                        ctx.window, ctx.command_sender,
                                        kind.as_request_settings_teleprompter_transparency_update()
                                            .teleprompter_transparency));
            return {};
        case K::RequestCheckForUpdates:
            spawn_command_task(ctx, handle_check_for_updates_request(ctx.update));
            return {};
        case K::RequestUpdate:
            spawn_command_task(ctx, handle_update_request(ctx.update));
            return {};
        case K::SettingsCountdownSoundUpdate:
            spawn_command_task(ctx, handle_settings_countdown_sound_update(
                                        kind.as_settings_countdown_sound_update().countdown_sound,
                                        ctx.sound_effect));
            return {};
        default:
            return {};
    }
}

}  // namespace velmora::command_actor
