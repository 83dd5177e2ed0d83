// `velmora-dev command`: the command actor over a store manager, with every other actor a fake
// that prints what it is asked.
//   command [--store FILE] [--clock S] [--seed N] [--dialog ANSWER] [--pick PATH]...
//           [--settle-ms N] [--picker PROGRAM] [--projects-dir DIR] COMMAND_JSON...
//       Queues each command once the tasks of the previous one have ended and the output has
//       been quiet for --settle-ms (300); stdout: "command <sorted JSON>", "analytics <name>[
//       key=value]...", "failed <message>",
//       "task-failed <message>", "patch <sorted JSON records>", "history <project> <undo>
//       <redo>" and "<actor> <operation>[ <argument>]..." per fake request. Log lines go to
//       stderr. The dialog answers message boxes with ANSWER (Yes, No, Ok, Cancel; Cancel by
//       default) and file dialogs with the --pick paths in turn (none once they run out; a
//       several-files dialog takes all that are left). --picker runs PROGRAM in place of the
//       program's own screen-picker role; --projects-dir runs the real project actor over DIR.
//   command newer CURRENT REMOTE
//       "true", "false" or "error: <text>".

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "output.hpp"
#include "process/main/runtime/actors/command/app_actors.hpp"
#include "process/main/runtime/actors/command/context.hpp"
#include "reporting/reporting.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/model/model.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/stamps.hpp"

namespace {

namespace ca = velmora::command_actor;
namespace runtime = velmora::runtime;
namespace store = velmora::store;
namespace model = velmora::model;
namespace json = velmora::json;
using velmora::Status;

constexpr const char* kUsage =
    "usage: velmora-dev command [--store FILE] [--clock S] [--seed N] [--dialog ANSWER]\n"
    "                           [--pick PATH]... [--settle-ms N] [--picker PROGRAM]\n"
    "                           [--projects-dir DIR] COMMAND_JSON...\n"
    "       velmora-dev command newer CURRENT REMOTE\n";

// Every stdout line goes through here, so the quiet period can be measured.
struct Output {
    std::mutex mu;
    std::atomic<std::int64_t> last{0};
    void line(const std::string& text) {
        std::lock_guard lock(mu);
        velmora::dev::print_line(text);
        std::fflush(stdout);
        last = std::chrono::steady_clock::now().time_since_epoch().count();
    }
};

template <typename T>
std::string sorted_json(const T& value) {
    std::string text;
    json::Writer w(text);
    using model::write_sorted;
    write_sorted(w, value);
    return text;
}
std::string debug_quoted(const std::string& text) {
    std::string out;
    model::DebugOut d(out);
    model::write_debug_text(d, text);
    return out;
}

template <typename Request, typename Serve>
runtime::Sender<Request> fake(runtime::Runtime& rt, Serve serve) {
    auto queue = runtime::channel<Request>(32);
    auto loop = [](runtime::Receiver<Request> requests, Serve serve) -> runtime::Task<void> {
        for (;;) {
            std::optional<Request> r = co_await requests.recv();
            if (!r) break;
            serve(*r);
        }
    };
    (void)rt.spawn(loop(std::move(queue.receiver), std::move(serve)));
    return std::move(queue.sender);
}

int run_newer(const std::vector<std::string>& args) {
    if (args.size() != 3) return velmora::dev::print_usage(kUsage);
    auto newer = ca::is_remote_version_newer(args[1], args[2]);
    if (!newer.ok()) return velmora::dev::print_line("error: " + newer.error().message()), 0;
    return velmora::dev::print_line(*newer ? "true" : "false");
}

int run_command(std::vector<std::string> args) {
    if (!args.empty() && args[0] == "newer") return run_newer(args);
    std::optional<std::string> store_file;
    std::optional<double> clock;
    std::optional<std::uint64_t> seed;
    std::string answer_text = "Cancel";
    std::deque<std::string> picks;
    long settle_ms = 300;
    std::optional<std::string> picker;
    std::optional<std::string> projects_dir;
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        std::optional<std::string> v;
        if (a == "--store" && (v = value())) {
            store_file = *v;
        } else if (a == "--clock" && (v = value())) {
            clock = std::stod(*v);
        } else if (a == "--seed" && (v = value())) {
            seed = std::stoull(*v);
        } else if (a == "--dialog" && (v = value())) {
            answer_text = *v;
        } else if (a == "--pick" && (v = value())) {
            picks.push_back(*v);
        } else if (a == "--picker" && (v = value())) {
            picker = *v;
        } else if (a == "--projects-dir" && (v = value())) {
            projects_dir = *v;
        } else if (a == "--settle-ms" && (v = value())) {
            settle_ms = std::stol(*v);
        } else if (a.rfind("--", 0) == 0) {
            return velmora::dev::print_usage(kUsage);
        } else {
            commands.push_back(a);
        }
    }
    using velmora::dialog_actor::MessageDialogAnswer;
    MessageDialogAnswer answer;
    if (answer_text == "Yes")
        answer = MessageDialogAnswer::Yes;
    else if (answer_text == "No")
        answer = MessageDialogAnswer::No;
    else if (answer_text == "Ok")
        answer = MessageDialogAnswer::Ok;
    else if (answer_text == "Cancel")
        answer = MessageDialogAnswer::Cancel;
    else
        return velmora::dev::print_usage(kUsage);
    (void)velmora::log::install_sink(std::make_unique<velmora::dev::StderrSink>());
    velmora::log::set_max_level(velmora::log::LevelFilter::Info);

    store::Store initial = store::initial_store();
    if (store_file) {
        std::ifstream in(*store_file);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = json::from_text<store::Store>(text.str());
        if (!parsed.ok()) return velmora::dev::print_error(parsed.error().message());
        initial = std::move(*parsed);
    }
    std::unique_ptr<store::Stamps> seeded;
    store::Stamps* stamps = &store::system_stamps();
    if (seed || clock) {
        seeded = std::make_unique<store::SeededStamps>(seed.value_or(0), clock.value_or(0.0));
        stamps = seeded.get();
    }
    auto manager = std::make_shared<store::StoreManager>(
        [stamps](const store::Root& root, const store::GenericCommand& c) {
            return velmora::reducer::reduce_command(root, c, *stamps);
        },
        std::move(initial));

    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    Output out;
    auto queue = runtime::channel<store::GenericCommand>(ca::kCommandChannelCapacity);
    ca::CommandHandlerContext ctx = ca::CommandHandlerContext{
        .command_sender = queue.sender, .store_manager = manager, .executor = rt.executor()};
    ctx.stamps = stamps;
    if (picker) ctx.screen_picker.program = std::filesystem::path(*picker);
    auto hooks = std::make_shared<ca::CommandHooks>();
    std::atomic<std::size_t> taken{0};
    hooks->on_command = [&](const store::GenericCommand& c) {
        out.line("command " + sorted_json(c));
        ++taken;
    };
    hooks->on_failed = [&](const velmora::Error& e) { out.line("failed " + e.message()); };
    hooks->on_task_failed = [&](const velmora::Error& e) {
        out.line("task-failed " + e.message());
    };
    ctx.hooks = hooks;
    velmora::reporting::set_analytics_sink(
        [&out](const std::string& event, const velmora::reporting::EventProperties& properties) {
            std::string text = "analytics " + event;
            for (const auto& [key, value] : properties) text += " " + key + "=" + value;
            out.line(text);
        });

    auto say = [&out](std::string line) { out.line(std::move(line)); };
    namespace A = velmora;
    ctx.recording = A::recording_actor::RecordingActorHandle(
        fake<A::recording_actor::RecordingActorRequest>(rt, [say](auto& r) {
            using namespace A::recording_actor;
            if (std::holds_alternative<StartCountdown>(r))
                say("recording start_recording_countdown");
            if (std::holds_alternative<CancelCountdown>(r))
                say("recording cancel_recording_countdown");
            if (auto* p = std::get_if<PrepareSources>(&r))
                say("recording prepare_sources " + std::to_string(p->sources.size()));
            if (auto* s = std::get_if<StartRecording>(&r)) {
                std::string line = "recording start_recording " + debug_quoted(s->request.take_id);
                for (const auto& [media, path] : s->request.destination_paths)
                    line += " " + debug_quoted(path.string());
                for (const auto& [media, path] : s->request.destination_cursor_tracking_paths)
                    line += " " + debug_quoted(path.string());
                say(line);
            }
        }));
    ctx.window = A::window_actor::WindowActorHandle(
        fake<A::window_actor::WindowActorRequest>(rt, [say](auto& r) {
            using namespace A::window_actor;
            if (std::holds_alternative<OpenDevtools>(r)) say("window open_devtools");
            if (std::holds_alternative<ExitEventLoop>(r)) say("window exit_event_loop");
            if (std::holds_alternative<ActivateMainWindow>(r)) say("window activate_main_window");
            if (std::holds_alternative<CloseRecorderWindow>(r)) say("window close_recorder_window");
            if (auto* c = std::get_if<CreateRecorderWindow>(&r)) {
                say("window create_recorder_window");
                (void)c->reply.send(std::optional<WindowId>(2));
            }
            if (auto* c = std::get_if<CreateTeleprompterWindow>(&r)) {
                say("window create_teleprompter_window");
                (void)c->reply.send(WindowId{3});
            }
            if (auto* a = std::get_if<AcquireMainWindowInvisibilityLock>(&r)) {
                say("window acquire_main_window_invisibility_lock");
                (void)a->reply.send(std::monostate{});
            }
            if (std::holds_alternative<ReleaseMainWindowInvisibilityLock>(r))
                say("window release_main_window_invisibility_lock");
            if (std::holds_alternative<CloseTeleprompterWindow>(r))
                say("window close_teleprompter_window");
            if (auto* t = std::get_if<SetTeleprompterTransparency>(&r)) {
                say("window set_teleprompter_transparency " +
                    (t->transparency ? std::to_string(*t->transparency) : std::string("None")));
            }
        }));
    ctx.playback = A::playback_actor::PlaybackActorHandle(
        fake<A::playback_actor::PlaybackActorRequest>(rt, [say](auto& r) {
            using namespace A::playback_actor;
            if (auto* g = std::get_if<RegisterProject>(&r))
                say("playback register_playback_project " + debug_quoted(g->project_id));
            if (auto* g = std::get_if<UnregisterProject>(&r))
                say("playback unregister_playback_project " + debug_quoted(g->project_id));
            if (std::holds_alternative<Restart>(r)) say("playback restart_playback");
            if (auto* s = std::get_if<Seek>(&r))
                say("playback seek_playback " + std::to_string(s->time));
        }));
    ctx.transcription = A::transcription_actor::TranscriptionActorHandle(
        fake<A::transcription_actor::TranscriptionActorRequest>(rt, [say](auto& r) {
            using namespace A::transcription_actor;
            if (std::holds_alternative<CancelAll>(r))
                say("transcription cancel_all_transcriptions");
            if (auto* t = std::get_if<TranscribeProjectMedias>(&r))
                say("transcription transcribe_project_medias " + debug_quoted(t->project_id) + " " +
                    std::to_string(t->medias.size()));
        }));
    ctx.menu =
        A::menu_actor::MenuActorHandle(fake<A::menu_actor::MenuActorRequest>(rt, [say](auto& r) {
            using namespace A::menu_actor;
            if (auto* c = std::get_if<ShowContextMenu>(&r))
                say("menu show_context_menu " + std::to_string(c->window_id));
            if (auto* w = std::get_if<ShowWindowMenu>(&r))
                say("menu show_window_menu " + std::to_string(w->window_id));
        }));
    ctx.account = A::account_actor::AccountActorHandle(
        fake<A::account_actor::AccountActorRequest>(rt, [say](auto& r) {
            using namespace A::account_actor;
            if (auto* q = std::get_if<QueueFeedbackReport>(&r)) {
                std::string line = "account queue_feedback_report " +
                                   std::string(store::feedback_report_kind_tag(q->report.kind)) +
                                   " " + debug_quoted(q->report.description);
                for (const auto& p : q->report.attachment_paths)
                    line += " " + debug_quoted(p.string());
                say(line);
            }
            if (std::holds_alternative<RefreshAccountData>(r))
                say("account request_account_data_refresh");
            if (std::holds_alternative<Logout>(r)) say("account request_account_logout");
            if (std::holds_alternative<Authorize>(r)) say("account authorize <redacted>");
        }));
    ctx.local_capture = A::local_capture_actor::LocalCaptureActorHandle(
        fake<A::local_capture_actor::LocalCaptureActorRequest>(
            rt, [say](auto&) { say("local_capture request_capture_restart"); }));
    ctx.audio_output_detect = A::audio_output_detect_actor::AudioOutputDetectActorHandle(
        fake<A::audio_output_detect_actor::AudioOutputDetectRequest>(
            rt, [say](auto&) { say("audio_output_detect request_audio_output_rescan"); }));
    ctx.sound_effect = A::sound_effect_actor::SoundEffectActorHandle(
        fake<A::sound_effect_actor::SoundEffectActorRequest>(rt, [say](auto& r) {
            auto* s = std::get_if<A::sound_effect_actor::SetCountdownSound>(&r);
            if (!s) {
                say("sound_effect play_countdown_sound");
                return;
            }
            say("sound_effect set_countdown_sound " +
                (s->sound ? std::string(store::countdown_sound_tag(*s->sound))
                          : std::string("None")));
        }));
    ctx.permission = A::permission_actor::PermissionActorHandle(
        fake<A::permission_actor::PermissionActorRequest>(rt, [say](auto& r) {
            using namespace A::permission_actor;
            if (std::holds_alternative<RefreshPermissions>(r))
                say("permission request_permissions_refresh");
            if (auto* q = std::get_if<RequestPermission>(&r)) {
                say("permission run_request_permissions_task " +
                    std::string(velmora::task::request_permissions_task_args_tag(q->permission)));
                (void)q->reply.send(Status{});
            }
        }));
    ctx.launcher = A::launcher_actor::LauncherHandle(
        fake<A::launcher_actor::LauncherRequest>(rt, [say](auto& r) {
            using namespace A::launcher_actor;
            if (auto* u = std::get_if<OpenUrl>(&r)) {
                say("launcher open_url_in_browser " + debug_quoted(u->url));
                (void)u->reply.send(check_web_address(u->url));
            }
            if (auto* f = std::get_if<OpenFolder>(&r)) {
                say("launcher open_folder " + debug_quoted(f->path.string()));
                (void)f->reply.send(Status{});
            }
            if (auto* f = std::get_if<RevealFileInFolder>(&r)) {
                say("launcher reveal_file_in_folder " + debug_quoted(f->path.string()));
                (void)f->reply.send(Status{});
            }
        }));
    auto picks_left = std::make_shared<std::deque<std::string>>(picks);
    auto next_pick = [picks_left]() -> std::optional<std::filesystem::path> {
        if (picks_left->empty()) return std::nullopt;
        std::filesystem::path p = picks_left->front();
        picks_left->pop_front();
        return p;
    };
    ctx.dialog = A::dialog_actor::DialogActorHandle(
        fake<A::dialog_actor::DialogActorRequest>(rt, [say, answer, next_pick](auto& r) {
            using namespace A::dialog_actor;
            if (auto* m = std::get_if<ShowMessageDialog>(&r)) {
                std::string text;
                model::DebugOut d(text);
                velmora::app::write_debug(d, m->params);
                say("dialog show_message_dialog " + text);
                (void)m->reply.send(answer);
            }
            if (auto* o = std::get_if<ShowOpenFileDialog>(&r)) {
                say("dialog show_open_file_dialog " + debug_quoted(o->title.value_or("")));
                (void)o->reply.send(next_pick());
            }
            if (auto* p = std::get_if<ShowPickFolderDialog>(&r)) {
                say("dialog show_pick_folder_dialog " + debug_quoted(p->title.value_or("")));
                (void)p->reply.send(next_pick());
            }
            if (auto* f = std::get_if<ShowOpenFilesDialog>(&r)) {
                say("dialog pick_files_with_dialog " + debug_quoted(f->title.value_or("")));
                OptionalPaths paths;
                while (auto p = next_pick()) {
                    if (!paths) paths.emplace();
                    paths->push_back(*p);
                }
                (void)f->reply.send(std::move(paths));
            }
            if (auto* s = std::get_if<ShowSaveFileDialog>(&r)) {
                say("dialog show_save_file_dialog " + debug_quoted(s->title.value_or("")) + " " +
                    debug_quoted(s->file_name.value_or("")));
                (void)s->reply.send(next_pick());
            }
        }));
    ctx.export_ = A::export_actor::ExportActorHandle(
        fake<A::export_actor::ExportActorRequest>(rt, [say](auto& r) {
            std::visit(
                [&](auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    using namespace A::export_actor;
                    if constexpr (std::is_same_v<T, StartVideoExport>)
                        say("export start_video_export " + debug_quoted(v.project.id) + " " +
                            debug_quoted(v.output_path.string()) + " " + std::to_string(v.fps));
                    if constexpr (std::is_same_v<T, StartRecordingsExport>)
                        say("export start_recordings_export " + debug_quoted(v.project.id) + " " +
                            debug_quoted(v.output_dir.string()));
                    if constexpr (std::is_same_v<T, StartTimelineExport>)
                        say("export start_timeline_export " + debug_quoted(v.project.id) + " " +
                            debug_quoted(v.output_dir.string()));
                    if constexpr (std::is_same_v<T, StartDevRenderTimelineExport>)
                        say("export start_dev_render_timeline_export " +
                            debug_quoted(v.project.id) + " " +
                            debug_quoted(v.output_path.string()));
                    if constexpr (std::is_same_v<T, CancelExport>)
                        say("export cancel_task " + std::to_string(v.id));
                    (void)v.reply.send(Status{});
                },
                r);
        }));
    ctx.start_media_import = [say](
                                 std::filesystem::path source,
                                 velmora::app::MediaImportTarget target) -> runtime::Task<Status> {
        std::string text;
        model::DebugOut d(text);
        velmora::app::write_debug(d, target);
        say("import start_media_import " + debug_quoted(source.string()) + " " + text);
        co_return Status{};
    };
    ctx.deep_link = A::deep_link_actor::DeepLinkActorHandle(
        fake<A::deep_link_actor::DeepLinkActorRequest>(rt, [say](auto& r) {
            say("deep_link open_deep_link " +
                debug_quoted(std::get<A::deep_link_actor::OpenDeepLink>(r).url));
        }));
    ctx.update = A::update_actor::UpdateActorHandle(
        fake<A::update_actor::UpdateActorRequest>(rt, [say](auto& r) {
            using namespace A::update_actor;
            if (auto* c = std::get_if<CheckForUpdates>(&r))
                say(std::string("update check_for_updates ") +
                    (c->user_requested ? "true" : "false"));
            if (std::holds_alternative<OpenUpdatePage>(r)) say("update request_update_page");
        }));
    ctx.media = A::media_actor::MediaActorHandle(
        fake<A::media_actor::MediaActorRequest>(rt, [say](auto& r) {
            say("media resolve_project_medias " +
                debug_quoted(std::get<A::media_actor::ResolveProjectMedias>(r).project_id));
        }));
    ctx.cancel_import_task = [say](velmora::task::TaskRequestId id) -> runtime::Task<Status> {
        say("task cancel_task " + std::to_string(id));
        co_return Status{};
    };
    // The project fake: every reply succeeds; medias folders come from its (empty) table.
    ctx.project = A::project_actor::ProjectActorHandle(
        fake<A::project_actor::ProjectActorRequest>(
            rt,
            [say](auto& r) {
                std::visit(
                    [&](auto& v) {
                        using T = std::decay_t<decltype(v)>;
                        using namespace A::project_actor;
                        if constexpr (std::is_same_v<T, CloseProject>) {
                            say("project close_project_via_actor " + debug_quoted(v.project_id));
                            (void)v.reply.send(Status{});
                        }
                        if constexpr (std::is_same_v<T, DeleteProjectMedias>) {
                            say("project delete_project_medias_via_actor " +
                                debug_quoted(v.project_id));
                            (void)v.reply.send(Status{});
                        }
                        if constexpr (std::is_same_v<T, DeleteProject>) {
                            say("project delete_project_via_actor");
                            (void)v.reply.send(Status{});
                        }
                        if constexpr (std::is_same_v<T, RefreshRecentProjects>)
                            say("project post_project_actor_request");
                    },
                    r);
            }),
        std::make_shared<A::project_actor::ProjectHandles>());

    // The real project actor over a folder of its own, in place of the fake.
    runtime::CancellationToken project_shutdown;
    std::optional<runtime::JoinHandle<void>> project_join;
    if (projects_dir) {
        A::project_actor::ProjectActorOptions options;
        options.path_service = A::project_actor::PathService{*projects_dir};
        auto actor = A::project_actor::create_project_actor(rt.executor(), queue.sender, *manager,
                                                            std::move(options), project_shutdown);
        ctx.project = actor.handle;
        project_join.emplace(std::move(actor.join));
    }

    // Store updates, in broadcast order.
    auto updates = manager->subscribe_store_updates();
    auto printer = [](store::StoreUpdateReceiver rx, Output* out) -> runtime::Task<void> {
        for (;;) {
            auto u = co_await rx.recv();
            if (std::holds_alternative<runtime::Closed>(u)) break;
            auto* v = std::get_if<store::StoreUpdate>(&u);
            if (!v) continue;
            if (v->is_patch()) {
                out->line("patch " + sorted_json(v->as_patch()));
            } else {
                const auto& h = v->as_history();
                out->line("history " + h.project_id + " " + std::to_string(h.undo) + " " +
                          std::to_string(h.redo));
            }
        }
    };
    (void)rt.spawn(printer(std::move(updates), &out));

    velmora::main_runtime::ShutdownSignal shutdown;
    (void)rt.spawn(ca::run_command_actor(std::move(queue.receiver), manager, ctx, shutdown));
    auto settle = [&](std::size_t expected) {
        const auto quiet = std::chrono::milliseconds(settle_ms);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (taken.load() < expected || hooks->running_tasks.load() > 0) continue;
            auto last = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(out.last.load()));
            if (std::chrono::steady_clock::now() - last >= quiet) return;
        }
    };
    std::size_t queued = 0;
    for (const std::string& text : commands) {
        auto parsed = json::from_text<store::GenericCommand>(text);
        if (!parsed.ok()) return velmora::dev::print_error(parsed.error().message());
        if (!queue.sender.send(std::move(*parsed)).wait().ok()) break;
        settle(++queued);
    }
    if (commands.empty()) settle(0);
    shutdown.request_shutdown();
    shutdown.stopped_token().wait();
    if (project_join) {
        project_shutdown.cancel();
        auto join = [](runtime::JoinHandle<void> j) -> runtime::Task<void> {
            (void)co_await std::move(j);
        };
        rt.block_on(join(std::move(*project_join)));
    }
    velmora::reporting::set_analytics_sink(nullptr);
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("command", "the command actor over a store with recording fake actors",
                       run_command);
