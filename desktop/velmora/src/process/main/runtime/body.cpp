// The runtime body and its present rows.

#include "process/main/runtime/body.hpp"

#include <array>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/account/account_actor.hpp"
#include "process/main/runtime/actors/activity/activity_actor.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/asset/asset_handler.hpp"
#include "process/main/runtime/actors/command/app_actors.hpp"
#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"
#include "process/main/runtime/actors/dialog/dialog_actor.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"
#include "process/main/runtime/actors/external_command/external_command_actor.hpp"
#include "process/main/runtime/actors/import/import_actor.hpp"
#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/log/log_handler.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"
#include "process/main/runtime/actors/module/module_actor.hpp"
#include "process/main/runtime/actors/permission/permission_actor.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "process/main/runtime/actors/player/player_actor.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"
#include "process/main/runtime/actors/recovery/recovery_actor.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"
#include "process/main/runtime/actors/shared_pool/shared_pool_actor.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"
#include "process/main/runtime/actors/tour/tour_actor.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"
#include "process/main/runtime/actors/update/update_actor.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "process/main/runtime/actors/wizard/wizard_actor.hpp"
#include "process/main/runtime/startup.hpp"
#include "reporting/reporting.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/sample/packets.hpp"
#include "velmora/task/result_cache.hpp"

namespace velmora::main_runtime {

using runtime::Task;

namespace {

// An absent row's shutdown task: its signal is stopped from the start.
ShutdownTask stopped_actor() {
    ShutdownSignal signal;
    signal.mark_stopped();
    return [signal] { return shutdown_actor(signal); };
}

}  // namespace

RuntimeActors::RuntimeActors(runtime::Executor executor, MainRuntimeParams params,
                             CommandSender command_sender, CommandReceiver command_receiver)
    : executor(executor),
      params(std::move(params)),
      command_sender(std::move(command_sender)),
      command_receiver(std::move(command_receiver)),
      window_shutdown(stopped_actor()),
      command_shutdown(stopped_actor()),
      local_capture_shutdown(stopped_actor()),
      player_shutdown(stopped_actor()) {}

void RuntimeActors::release_all() {
    while (!releases_.empty()) {
        auto release = std::move(releases_.back());
        releases_.pop_back();
        release();
    }
}

// --- The present rows ----------------------------------------------------------------------

namespace {

Task<Status> create_project_row(RuntimeActors& actors) {
    auto projects_dir = project_actor::default_projects_directory();
    if (!projects_dir.ok()) co_return Err(std::move(projects_dir).error());
    project_actor::ProjectActorOptions options;
    options.path_service.projects_dir = std::move(*projects_dir);
    options.clock = actors.clock;
    options.report = [](const Error& error, std::string_view message) {
        reporting::report_error_with_message(error, message);
    };
    auto actor = project_actor::create_project_actor(actors.executor, actors.command_sender,
                                                     *actors.params.store, std::move(options),
                                                     actors.project_shutdown);
    actors.keep(actors.project_join, std::move(actor.join));
    actors.keep(actors.project, std::move(actor.handle));
    co_return Status{};
}

// The countdown sound's job blocks a thread of the blocking pool for the runtime's life.
Task<Status> create_sound_effect_row(RuntimeActors& actors) {
    actors.keep(actors.sound_effect,
                sound_effect_actor::create_sound_effect_actor(actors.executor));
    co_return Status{};
}

Task<Status> create_shared_pool_row(RuntimeActors& actors) {
    create_shared_pool_actor(actors.executor, *actors.consumer_pool, *actors.clock);
    co_return Status{};
}

Task<Status> create_window_row(RuntimeActors& actors) {
    if (!actors.params.window_manager) co_return Err("no window manager");
    window_actor::WindowActorHandle handle =
        window_actor::create_window_actor(actors.executor, {*actors.params.window_manager,
                                                            actors.command_sender,
                                                            actors.params.store,
                                                            actors.params.ui_target,
                                                            {}});
    actors.window_shutdown = [handle] { return handle.shutdown(); };
    actors.keep(actors.main_window,
                MainWindowRequest([handle] { return handle.create_main_window(); }));
    actors.keep(actors.window, std::move(handle));
    co_return Status{};
}

Task<Status> create_cache_row(RuntimeActors& actors) {
    auto options = cache_actor::default_cache_actor_options();
    options.clock = actors.clock;
    actors.keep(actors.cache, cache_actor::create_cache_actor(actors.executor, std::move(options)));
    co_return Status{};
}

Task<Status> create_source_detect_row(RuntimeActors& actors) {
    actors.keep(actors.source_detect, source_detect_actor::create_source_detect_actor(
                                          actors.executor, *actors.ipc, actors.command_sender,
                                          actors.params.store->clone_store_view()));
    co_return Status{};
}

Task<Status> create_local_capture_row(RuntimeActors& actors) {
    local_capture_actor::LocalCaptureActorContext context;
    context.spawn = local_capture_actor::real_capture_service(*actors.ipc);
    context.pool = *actors.consumer_pool;
    context.commands = actors.command_sender;
    context.store = actors.params.store;
    auto handle =
        local_capture_actor::create_local_capture_actor(actors.executor, std::move(context));
    actors.local_capture_shutdown = [handle] { return handle.shutdown(); };
    actors.keep(actors.local_capture, std::move(handle));
    co_return Status{};
}

// Previews reach the native views through the framebuffer registry (none without a window
// manager: frames are dropped) and the pages through the window actor.
Task<Status> create_source_preview_row(RuntimeActors& actors) {
    if (!actors.local_capture) co_return Err("no local capture actor");
    source_preview_actor::SourcePreviewLinks links{
        *actors.local_capture,
        actors.window ? *actors.window : window_actor::WindowActorHandle::closed(),
        source_preview_actor::registry_framebuffer_update(actors.framebuffers ? *actors.framebuffers
                                                                              : nullptr)};
    actors.keep(actors.source_preview,
                source_preview_actor::create_source_preview_actor(
                    actors.executor, actors.command_sender, std::move(links)));
    co_return Status{};
}

Task<Status> create_task_row(RuntimeActors& actors) {
    task_actor::TaskActorContext context{
        *actors.ipc, std::make_shared<cache_actor::CacheActorHandle>(*actors.cache),
        actors.command_sender};
    auto handle =
        task_actor::create_task_actor(std::move(context), tasks::executor_table(), *actors.clock);
    if (!handle.ok()) co_return Err(std::move(handle).error());
    actors.keep(actors.task, std::move(*handle));
    co_return Status{};
}

Task<Status> create_export_row(RuntimeActors& actors) {
    if (!actors.task) co_return Err("no task actor");
    export_actor::ExportActorContext context{
        *actors.task,
        export_actor::notification_actor_notifications(
            notification_actor::NotificationActor(actors.command_sender)),
        {},
        actors.clock};
    actors.keep(actors.export_,
                export_actor::create_export_actor(actors.executor, std::move(context)));
    co_return Status{};
}

Task<Status> create_dialog_row(RuntimeActors& actors) {
    actors.keep(actors.dialog,
                dialog_actor::create_dialog_actor(actors.executor, dialog::gtk_dialog_backend()));
    co_return Status{};
}

Task<Status> create_recovery_row(RuntimeActors& actors) {
    recovery_actor::RecoveryActorContext context{
        actors.params.store->clone_store_view(), actors.command_sender, *actors.task, {}};
    actors.keep(actors.recovery,
                recovery_actor::create_recovery_actor(actors.executor, std::move(context)));
    co_return Status{};
}

Task<Status> create_recording_row(RuntimeActors& actors) {
    if (!actors.local_capture) co_return Err("no local capture actor");
    recording_actor::RecordingActorContext context;
    context.local_capture = *actors.local_capture;
    context.commands = actors.command_sender;
    context.store = actors.params.store;
    if (actors.dialog) {
        context.show_message_dialog = [dialog = *actors.dialog](app::MessageDialogParams params) {
            return dialog.show_message_dialog(std::move(params));
        };
    }
    if (actors.recovery) context.recovery = *actors.recovery;
    if (actors.sound_effect) context.sound_effect = *actors.sound_effect;
    context.clock = actors.clock;
    actors.keep(actors.recording,
                recording_actor::create_recording_actor(actors.executor, std::move(context)));
    co_return Status{};
}

// What the playback and player actors show goes to the views through the framebuffer registry
// (none without a window manager: the frames are dropped).
std::function<Task<Status>(std::string, sample::VideoSamplePtr)> framebuffer_updater(
    const RuntimeActors& actors) {
    std::shared_ptr<framebuffer::FramebufferRegistry> registry;
    if (actors.framebuffers) registry = *actors.framebuffers;
    return [registry](std::string id, sample::VideoSamplePtr frame) -> Task<Status> {
        if (registry) {
            std::vector<framebuffer::FramebufferFrame> frames;
            frames.push_back({std::move(id), std::move(frame)});
            framebuffer::update_framebuffer(*registry, std::move(frames));
        }
        co_return Status{};
    };
}

std::function<Result<sample::VideoSamplePtr>(const sample::VideoSamplePacket&)> packet_opener(
    const RuntimeActors& actors) {
    return [pool = *actors.consumer_pool](const sample::VideoSamplePacket& packet) {
        return sample::video_sample_from_packet(packet, pool);
    };
}

Task<Status> create_playback_row(RuntimeActors& actors) {
    playback_actor::PlaybackActorLinks links;
    links.spawn = playback_actor::real_playback_service(*actors.ipc);
    links.store = actors.params.store;
    links.commands = actors.command_sender;
    links.open_packet = packet_opener(actors);
    links.update_framebuffer = framebuffer_updater(actors);
    links.clock = actors.clock;
    actors.keep(actors.playback,
                playback_actor::create_playback_actor(actors.executor, std::move(links)));
    co_return Status{};
}

Task<Status> create_player_row(RuntimeActors& actors) {
    player_actor::PlayerActorLinks links;
    links.spawn = player_actor::real_player_service(*actors.ipc);
    links.store = actors.params.store;
    links.commands = actors.command_sender;
    links.open_packet = packet_opener(actors);
    links.update_framebuffer = framebuffer_updater(actors);
    links.clock = actors.clock;
    auto handle = player_actor::create_player_actor(actors.executor, std::move(links));
    actors.player_shutdown = [handle] { return handle.shutdown(); };
    actors.keep(actors.player, std::move(handle));
    co_return Status{};
}

Task<Status> create_disk_stats_row(RuntimeActors& actors) {
    actors.keep(actors.disk_stats,
                disk_stats_actor::create_disk_stats_actor(
                    actors.executor, disk_stats_actor::task_disk_stats_reader(*actors.task),
                    actors.command_sender, {disk_stats_actor::main_volume_path(), actors.clock}));
    co_return Status{};
}

Task<Status> create_media_row(RuntimeActors& actors) {
    media_actor::MediaActorContext context;
    context.store = actors.params.store->clone_store_view();
    context.tasks = media_actor::task_actor_media_tasks(*actors.task);
    if (actors.recovery) context.recovery = *actors.recovery;
    context.commands = actors.command_sender;
    context.medias_folder = [projects = *actors.project](std::string project_id) mutable {
        return projects.project_medias_dir(std::move(project_id));
    };
    context.clock = actors.clock;
    actors.keep(actors.media, media_actor::create_media_actor(actors.executor, std::move(context)));
    co_return Status{};
}

Task<Status> create_audio_output_detect_row(RuntimeActors& actors) {
    actors.keep(actors.audio_output_detect,
                audio_output_detect_actor::create_audio_output_detect_actor(
                    actors.executor, *actors.ipc, actors.command_sender));
    co_return Status{};
}

Task<Status> register_handler(RuntimeActors& actors, window::ResourceHandlerPtr handler) {
    CO_RETURN(window::register_resource_handler(actors.params.resources, std::move(handler)));
}

Task<Status> create_source_thumbnail_row(RuntimeActors& actors) {
    actors.keep(actors.source_thumbnail,
                source_thumbnail_actor::SourceThumbnailActorHandle(*actors.task));
    co_return Status{};
}

Task<Status> create_menu_row(RuntimeActors& actors) {
    if (!actors.window) co_return Err("no window actor");
    actors.keep(actors.menu, menu_actor::create_menu_actor(actors.executor, actors.params.store,
                                                           *actors.window, actors.command_sender));
    co_return Status{};
}

Task<Status> create_import_row(RuntimeActors& actors) {
    actors.keep(actors.import,
                import_actor::ImportActorHandle{*actors.task, actors.command_sender,
                                                actors.command_sender, *actors.project});
    co_return Status{};
}

// The command actor comes last: it takes the command channel's receiving end and a handle of
// every actor made before it; those of rows not built yet stay on closed channels.
Task<Status> create_command_row(RuntimeActors& actors) {
    if (!actors.command_receiver) co_return Err("the command channel is taken");
    command_actor::CommandActorDependencies dependencies;
    dependencies.command_receiver = std::move(*actors.command_receiver);
    actors.command_receiver.reset();
    command_actor::CommandHandlerContext& context = dependencies.context;
    context.store_manager = actors.params.store;
    context.command_sender = actors.command_sender;
    if (actors.project) context.project = *actors.project;
    if (actors.window) context.window = *actors.window;
    if (actors.dialog) context.dialog = *actors.dialog;
    if (actors.export_) context.export_ = *actors.export_;
    if (actors.menu) context.menu = *actors.menu;
    if (actors.media) context.media = *actors.media;
    if (actors.audio_output_detect) context.audio_output_detect = *actors.audio_output_detect;
    if (actors.deep_link) context.deep_link = *actors.deep_link;
    if (actors.account) context.account = *actors.account;
    if (actors.permission) context.permission = *actors.permission;
    if (actors.playback) context.playback = *actors.playback;
    if (actors.player) context.player = *actors.player;
    if (actors.transcription) context.transcription = *actors.transcription;
    if (actors.update) context.update = *actors.update;
    if (actors.recovery) dependencies.recovery = *actors.recovery;
    if (actors.import) {
        context.start_media_import = [handle = *actors.import](std::filesystem::path source,
                                                               app::MediaImportTarget target) {
            return import_actor::start_media_import(handle, std::move(source), std::move(target));
        };
    }
    if (actors.task) {
        context.cancel_import_task = [tasks = *actors.task](task::TaskRequestId id) {
            return tasks.cancel_task(id);
        };
    }
    // Folders and web addresses go to the desktop through the launcher.
    context.launcher =
        launcher_actor::create_launcher_actor(actors.executor, launcher_actor::gio_desktop());
    if (actors.sound_effect) context.sound_effect = *actors.sound_effect;
    if (actors.local_capture) context.local_capture = *actors.local_capture;
    if (actors.source_preview) context.source_preview = *actors.source_preview;
    if (actors.recording) context.recording = *actors.recording;
    context.clock = actors.clock;
    auto created = command_actor::create_command_actor(actors.executor, std::move(dependencies));
    if (!created.ok()) co_return Err(std::move(created).error());
    actors.command_shutdown = [signal = created->shutdown] { return shutdown_actor(signal); };
    co_return Status{};
}

Task<Status> create_activity_row(RuntimeActors& actors) {
    co_return command_actor::create_activity_actor(
        actors.executor, actors.params.store, actors.command_sender,
        [](std::shared_ptr<store::StoreManager> store, command_actor::CommandSender commands) {
            return activity_actor::run_activity_actor(
                {std::move(store), std::move(commands), std::nullopt});
        });
}

Task<Status> create_deep_link_row(RuntimeActors& actors) {
    actors.keep(actors.deep_link,
                deep_link_actor::create_deep_link_actor(actors.executor, actors.command_sender));
    co_return Status{};
}

Task<Status> create_external_command_row(RuntimeActors& actors) {
    external_command_actor::ActivateMainWindow activate;
    if (actors.window) {
        activate = [window = *actors.window] { return window.activate_main_window(); };
    } else {
        // Without a window actor, through the window manager once the main window is open.
        activate = [manager = actors.params.window_manager,
                    id = actors.main_window_id]() -> Task<Status> {
            const auto window = id->load();
            if (manager && window >= 0)
                manager->activate_window(static_cast<window::WindowId>(window));
            co_return Status{};
        };
    }
    external_command_actor::create_external_command_actor(actors.executor, *actors.ipc,
                                                          actors.command_sender, activate);
    co_return Status{};
}

Task<Status> create_account_row(RuntimeActors& actors) {
    account_actor::AccountActorContext context;
    context.commands = actors.command_sender;
    context.clock = actors.clock;
    actors.keep(actors.account,
                account_actor::create_account_actor(actors.executor, std::move(context)));
    co_return Status{};
}

Task<Status> create_settings_row(RuntimeActors& actors) {
    co_return command_actor::create_settings_actor(actors.executor, actors.params.store,
                                                   actors.command_sender, *actors.task,
                                                   settings_actor::run_settings_actor);
}

// Devices that permissions hid may show once they change: the source detect actor looks again.
permission_actor::RequestHardRefresh hard_refresh_of(const RuntimeActors& actors) {
    if (!actors.source_detect) return {};
    return [source_detect = *actors.source_detect] { return source_detect.request_hard_refresh(); };
}

Task<Status> create_permission_row(RuntimeActors& actors) {
    actors.keep(actors.permission,
                command_actor::create_permission_actor(
                    actors.executor, *actors.task, actors.command_sender,
                    [refresh = hard_refresh_of(actors)](
                        task_actor::TaskActorHandle tasks, command_actor::CommandSender commands,
                        runtime::Receiver<permission_actor::PermissionActorRequest> requests) {
                        return permission_actor::run_permission_actor_over_tasks(
                            std::move(tasks), std::move(commands), std::move(requests), refresh);
                    }));
    co_return Status{};
}

Task<Status> create_wizard_row(RuntimeActors& actors) {
    wizard_actor::create_wizard_actor(actors.executor, actors.params.store, actors.command_sender,
                                      *actors.clock);
    co_return Status{};
}

Task<Status> create_tour_row(RuntimeActors& actors) {
    tour_actor::create_tour_actor(actors.executor, actors.params.store, actors.command_sender,
                                  tour_actor::program_advice_rules(), *actors.clock);
    co_return Status{};
}

Task<Status> create_module_row(RuntimeActors& actors) {
    module_actor::ModuleActorOptions options;
    options.base_url = module_actor::modules_base_url_from_environment();
    actors.keep(actors.module,
                module_actor::create_module_actor(actors.executor, std::move(options)));
    co_return Status{};
}

// Speech is transcribed with the small model, once the module actor has it ready.
Task<Status> create_transcription_row(RuntimeActors& actors) {
    if (!actors.task || !actors.module) co_return Err("the task and module actors come first");
    transcription_actor::TranscriptionActorContext context{
        actors.params.store->clone_store_view(),
        *actors.task,
        [modules = *actors.module] {
            return modules.get_module_path(app::WhisperModel::WhisperModelGgmlSmallQ5);
        },
        actors.command_sender,
        {}};
    actors.keep(actors.transcription, transcription_actor::create_transcription_actor(
                                          actors.executor, std::move(context)));
    co_return Status{};
}

// Checks 4 s after start, then whenever the user asks; the offer opens the page through a
// launcher of its own.
Task<Status> create_update_row(RuntimeActors& actors) {
    update_actor::UpdateActorContext context{
        notification_actor::NotificationActor(actors.command_sender),
        launcher_actor::create_launcher_actor(actors.executor, launcher_actor::gio_desktop()),
        command_actor::is_remote_version_newer};
    actors.keep(
        actors.update,
        command_actor::create_update_actor(
            actors.executor, actors.command_sender,
            [context = std::move(context)](
                CommandSender commands, runtime::Sender<update_actor::UpdateActorRequest> own,
                runtime::Receiver<update_actor::UpdateActorRequest> requests) {
                commands.reset();
                return update_actor::run_update_actor(std::move(requests), std::move(own), context);
            },
            *actors.clock));
    co_return Status{};
}

}  // namespace

std::vector<ActorRow> present_actor_rows() {
    return {
        {1, "project", "unable to initialize project actor", create_project_row},
        {2, "sound effect", "", create_sound_effect_row},
        {3, "shared pool", "unable to initialize shared pool actor", create_shared_pool_row},
        {4, "window", "unable to initialize window actor", create_window_row},
        {5, "cache", "unable to initialize cache actor", create_cache_row},
        {6, "source detect", "unable to initialize source detect actor", create_source_detect_row},
        {7, "local capture", "unable to initialize local capture actor", create_local_capture_row},
        {8, "source preview", "unable to initialize source preview actor",
         create_source_preview_row},
        {9, "task", "unable to initialize task actor", create_task_row},
        {10, "dialog", "", create_dialog_row},
        {11, "recovery", "unable to initialize recovery actor", create_recovery_row},
        {12, "recording", "unable to initialize recording actor", create_recording_row},
        {13, "settings", "unable to initialize settings actor", create_settings_row},
        {14, "playback", "unable to initialize playback actor", create_playback_row},
        {15, "player", "unable to initialize player actor", create_player_row},
        {16, "permission", "unable to initialize permission actor", create_permission_row},
        {17, "disk stats", "unable to initialize disk stats actor", create_disk_stats_row},
        {18, "activity", "unable to initialize activity actor", create_activity_row},
        {19, "wizard", "unable to initialize wizard actor", create_wizard_row},
        {20, "export", "unable to initialize export actor", create_export_row},
        {21, "media", "unable to initialize media actor", create_media_row},
        {22, "media resources", "",
         [](RuntimeActors& actors) {
             return register_handler(
                 actors, std::make_shared<media_actor::MediaActorHandle>(*actors.media));
         }},
        {23, "assets", "",
         [](RuntimeActors& actors) {
             return register_handler(actors, std::make_shared<asset_actor::AssetServiceHandler>());
         }},
        {24, "source thumbnail", "unable to initialize source thumbnail actor",
         create_source_thumbnail_row},
        {25, "source thumbnail resources", "",
         [](RuntimeActors& actors) {
             return register_handler(
                 actors, std::make_shared<source_thumbnail_actor::SourceThumbnailActorHandle>(
                             *actors.source_thumbnail));
         }},
        {26, "logs", "",
         [](RuntimeActors& actors) {
             return register_handler(actors, std::make_shared<log_actor::LogServiceHandler>());
         }},
        {27, "menu", "unable to initialize menu actor", create_menu_row},
        {28, "import", "unable to initialize import actor", create_import_row},
        {29, "tour", "unable to initialize tour actor", create_tour_row},
        {30, "module", "unable to initialize module actor", create_module_row},
        {31, "transcription", "unable to initialize transcription actor", create_transcription_row},
        {32, "deep link", "unable to initialize deep link actor", create_deep_link_row},
        {33, "external command", "unable to initialize external command actor",
         create_external_command_row},
        {34, "account", "unable to initialize account actor", create_account_row},
        {35, "audio output detect", "unable to initialize audio output detect actor",
         create_audio_output_detect_row},
        {36, "update", "unable to initialize update actor", create_update_row},
        {37, "command", "unable to initialize command actor", create_command_row},
    };
}

// --- The body ------------------------------------------------------------------------------

namespace {

Task<Result<ipc::IpcManager>> open_ipc_manager(const RuntimeSetup& setup) {
    if (setup.socket_name) {
        CO_RETURN(ipc::start_ipc_manager_on(*setup.socket_name));
    }
    CO_TRY(directory, paths::ipc_directory());
    CO_RETURN(ipc::start_ipc_manager(directory));
}

Task<Status> create_actors(RuntimeActors& actors, const RuntimeSetup& setup) {
    CO_TRY_CTX(manager, open_ipc_manager(setup), "unable to create IPC manager");
    actors.keep(actors.ipc, std::move(manager));
    actors.keep(actors.consumer_pool,
                shared_pool::create_consumer_pool(execution_scope::current_execution_scope()));
    if (actors.params.window_manager) {
        actors.keep(actors.framebuffers,
                    std::make_shared<framebuffer::FramebufferRegistry>(
                        *actors.params.window_manager, actors.params.store, actors.command_sender));
    }
    for (const ActorRow& row : setup.rows) {
        auto creating = row.create(actors);
        Status created = co_await std::move(creating);
        if (created.ok()) continue;
        if (row.failure.empty()) co_return created;
        co_return Err(std::move(created).error().context(std::string(row.failure)));
    }
    co_return Status{};
}

struct ShutdownStep {
    ShutdownTask task;
    std::string_view failure;
};

Task<Status> shut_down(RuntimeActors& actors) {
    const std::array steps{
        ShutdownStep{actors.window_shutdown,
                     "unable to wait for window actor to shutdown after runtime termination"},
        ShutdownStep{actors.command_shutdown,
                     "unable to wait for command actor to shutdown after runtime termination"},
        ShutdownStep{
            actors.local_capture_shutdown,
            "unable to wait for local capture actor to shutdown after runtime termination"},
        ShutdownStep{actors.player_shutdown,
                     "unable to wait for player actor to shutdown after runtime termination"},
    };
    // All four run at once; their ends are awaited in order, and after the first abnormal end
    // the rest are left running.
    std::vector<runtime::JoinHandle<void>> joins;
    for (const ShutdownStep& step : steps)
        joins.push_back(runtime::spawn(actors.executor, step.task()));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        CO_CHECK_CTX(std::move(joins[i]), std::string(steps[i].failure));
    }
    // The project actor saves its dirty projects as it ends, so that no edit since the last
    // auto-save is lost at any end of the runtime.
    if (actors.project_join) {
        actors.project_shutdown.cancel();
        auto joining = std::move(*actors.project_join);
        actors.project_join.reset();
        Status ended = co_await std::move(joining);
        if (!ended.ok()) {
            log::error(kLogTarget, "Failed to wait for the project actor to save: {}",
                       ended.error().chain_text());
        }
    }
    co_return Status{};
}

}  // namespace

runtime::Task<Status> run_runtime_body(MainRuntimeParams params, MainRuntimeOptions options,
                                       CommandSender command_sender,
                                       CommandReceiver command_receiver,
                                       runtime::CancellationToken token, RuntimeSetup setup) {
    auto executor = co_await runtime::current_executor();
    RuntimeActors actors(executor, std::move(params), std::move(command_sender),
                         std::move(command_receiver));
    actors.clock = setup.clock;

    CO_CHECK(create_actors(actors, setup));
    CO_CHECK(send_startup_requests(actors, options));
    co_await token.cancelled();
    CO_CHECK(shut_down(actors));
    actors.release_all();
    co_return Status{};
}

}  // namespace velmora::main_runtime
