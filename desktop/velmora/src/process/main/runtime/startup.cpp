#include "process/main/runtime/startup.hpp"

#include "process/main/runtime/body.hpp"
#include "util/wait.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::main_runtime {

using store::CommandKind;
using store::GenericCommand;

namespace {

GenericCommand command(CommandKind kind, std::optional<store::Scope> scope = std::nullopt) {
    return GenericCommand{std::move(kind), std::move(scope), {}, {}, {}};
}

std::optional<store::ActiveProjectTool> parse_tool(std::string_view text) {
    if (text == "script") return store::ActiveProjectTool::Script;
    if (text == "record") return store::ActiveProjectTool::Record;
    if (text == "edit") return store::ActiveProjectTool::Edit;
    return std::nullopt;
}

}  // namespace

std::vector<StartupCommand> startup_commands(const MainRuntimeOptions& options) {
    std::vector<StartupCommand> out;
    if (options.project_path) {
        out.push_back(
            {command(CommandKind::make_request_project_open(
                 {*options.project_path, options.template_, options.create_if_not_exist})),
             "unable to open project with specified path and template"});
    }
    if (options.deep_link) {
        out.push_back({command(CommandKind::make_request_deep_link_open({*options.deep_link})),
                       "unable to open deep link"});
    }
    if (options.tool) {
        log::debug(kLogTarget, "Selecting active tool: {}", *options.tool);
        if (auto tool = parse_tool(*options.tool)) {
            out.push_back({command(CommandKind::make_request_project_active_tool_update({*tool})),
                           "unable to select active tool with specified tool"});
        } else {
            log::error(kLogTarget, "Unknown tool: {}", *options.tool);
        }
    }
    // `recorder`: what opening the recorder at start should send is not settled; nothing is.
    return out;
}

namespace {

// Fetches the transcription model in the background, so that it is usually on disk before the
// first transcription asks for it.
runtime::Task<void> preload_speech_model(module_actor::ModuleActorHandle modules,
                                         runtime::Clock& clock) {
    auto sleeping = runtime::sleep(std::chrono::seconds(5), clock);
    co_await std::move(sleeping);
    auto asking = modules.preload_module(app::WhisperModel::WhisperModelGgmlSmallQ5);
    Status asked = co_await std::move(asking);
    if (!asked.ok()) {
        log::error(kLogTarget, "Failed to preload the speech model: {}", asked.error().message());
    }
}

}  // namespace

runtime::Task<Status> send_startup_requests(RuntimeActors& actors,
                                            const MainRuntimeOptions& options) {
    if (!actors.main_window) co_return Err("unable to create main window");
    CO_TRY_CTX(main_window_id, (*actors.main_window)(), "unable to create main window");
    actors.main_window_id->store(main_window_id);
    for (StartupCommand& startup : startup_commands(options)) {
        CO_CHECK_CTX(actors.command_sender.send(std::move(startup.command)),
                     std::string(startup.failure));
    }
    if (actors.module) {
        (void)runtime::spawn(actors.executor, preload_speech_model(*actors.module, *actors.clock));
    }
    if (options.preview_first_take) {
        (void)runtime::spawn(actors.executor,
                             run_first_take_preview(actors.params.store->clone_store_view(),
                                                    actors.command_sender, *actors.clock));
    }
    co_return Status{};
}

std::optional<FirstTake> find_first_take(const store::Root& root) {
    const auto& screen = root.app.active_screen;
    if (!screen.is_project()) return std::nullopt;
    const std::string& id = screen.as_project().id;
    auto project = root.projects.find(id);
    if (project == root.projects.end()) return std::nullopt;
    for (const auto& [scene_id, scene] : project->second.scenes) {
        if (scene.takes.empty()) continue;
        return FirstTake{id, scene_id, scene.takes.begin()->first};
    }
    return std::nullopt;
}

GenericCommand take_preview_command(const FirstTake& take) {
    return command(CommandKind::make_project_take_preview_dialog_open(
                       {store::TakePreviewDialog{take.scene_id, take.take_id, std::nullopt}}),
                   store::Scope::make_project({take.project_id}));
}

namespace {

runtime::Task<Result<std::optional<FirstTake>>> look_for_first_take(store::StoreView view) {
    // The read lock is held for the look only, never across the sleeps between tries.
    auto reading = store::read_store(
        view, [](const store::Store& store) { return find_first_take(store.root); });
    std::optional<FirstTake> found = co_await std::move(reading);
    co_return found;
}

}  // namespace

runtime::Task<void> run_first_take_preview(store::StoreView view, CommandSender commands,
                                           runtime::Clock& clock) {
    auto waiting = util::wait_for_condition(clock, kFirstTakePreviewTimeout,
                                            [view] { return look_for_first_take(view); });
    Result<FirstTake> take = co_await std::move(waiting);
    if (!take.ok()) {
        log::error(kLogTarget, "Unable to preview first take: {}", take.error().chain_text());
        co_return;
    }
    auto sending = commands.send(take_preview_command(*take));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) {
        log::error(kLogTarget, "Unable to preview first take: {}",
                   sent.error().context("unable to send command").chain_text());
    }
}

}  // namespace velmora::main_runtime
