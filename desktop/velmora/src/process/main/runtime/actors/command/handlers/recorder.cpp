// The recorder window and source requests: open (target, window, bound sources, prepare,
// countdown), close (at once, or after the user agrees to stop a running recording), the
// teleprompter window and the refresh after a new device list.

#include <chrono>

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/selectors/source.hpp"
#include "util/wait.hpp"

namespace velmora::command_actor {

using store::CommandKind;

RecorderLayout recorder_layout(const store::Root& root, const store::RecorderTarget& target) {
    RecorderLayout layout;
    auto project = root.projects.find(target.project_id);
    if (project == root.projects.end()) return layout;
    bool screen = false, camera = false, microphone = false;
    for (const std::string& id : target.sources) {
        auto slot = project->second.sources.find(id);
        if (slot == project->second.sources.end()) continue;
        const store::SourceKind& kind = slot->second.kind;
        screen |= kind.is_screen();
        camera |= kind.is_camera();
        microphone |= kind.is_microphone();
    }
    layout.preview = camera       ? RecorderPreview::Camera
                     : microphone ? RecorderPreview::Microphone
                                  : RecorderPreview::None;
    if (screen) {
        auto scene = project->second.scenes.find(target.scene_id);
        layout.screen_script =
            scene != project->second.scenes.end() && scene->second.script.has_value();
    }
    return layout;
}

window_actor::RecorderWindowLayout recorder_window_layout(const RecorderLayout& layout) {
    // The window actor keys its sizes by (preview flag, script): no flag for no preview, true
    // for a microphone, false for a camera; no layout at all when nothing records the screen.
    if (!layout.screen_script) return std::nullopt;
    window_actor::RecorderLayoutFlags flags;
    if (layout.preview == RecorderPreview::Microphone) flags.first = true;
    if (layout.preview == RecorderPreview::Camera) flags.first = false;
    flags.second = *layout.screen_script;
    return flags;
}

app::MessageDialogParams recording_in_progress_dialog() {
    app::MessageDialogParams params;
    params.title = "Recording in progress";
    params.description = "Closing the recorder will stop the recording. Do you want to proceed?";
    params.buttons = app::MessageDialogButtons::OkCancel;
    params.level = app::MessageDialogLevel::Warning;
    params.critical = true;
    return params;
}

Task<Status> handle_recorder_open_request(store::RecorderTarget target, bool start_countdown,
                                          RecorderHandles handles) {
    auto targeting = send_command(
        handles.commands, make_command(CommandKind::make_recorder_active_target_update({target})));
    Status targeted = co_await std::move(targeting);
    if (!targeted.ok()) co_return targeted;

    auto laying_out = store::read_store(handles.store, [&target](const store::Store& s) {
        return recorder_layout(s.root, target);
    });
    RecorderLayout layout = co_await std::move(laying_out);
    // An open recorder window answers with no id; its sources are still prepared.
    auto creating = handles.window.create_recorder_window(recorder_window_layout(layout));
    Result<std::optional<window_actor::WindowId>> created = co_await std::move(creating);
    if (!created.ok()) co_return Err(std::move(created).error());

    store::StoreView view = handles.store;
    auto bound = [view]() -> Task<Result<std::optional<std::vector<store::SourceSpec>>>> {
        auto reading = store::read_store(view, [](const store::Store& s) {
            return main_runtime::select_recording_sources(s.root);
        });
        auto selected = co_await std::move(reading);
        if (auto* error = std::get_if<main_runtime::SourceSelectionError>(&selected)) {
            if (error->is_unbinded()) co_return std::optional<std::vector<store::SourceSpec>>();
            co_return Err(error->to_error());
        }
        std::vector<store::SourceSpec> specs;
        for (auto& source : std::get<0>(selected))
            specs.push_back(
                store::SourceSpec{std::move(source.id), std::move(source.configuration)});
        co_return std::optional<std::vector<store::SourceSpec>>(std::move(specs));
    };
    auto waiting = util::wait_for_condition(*handles.clock, kSourceBindingTimeout, bound);
    Result<std::vector<store::SourceSpec>> sources = co_await std::move(waiting);
    if (!sources.ok()) co_return Err(std::move(sources).error());

    auto preparing = send_command(
        handles.commands,
        make_command(CommandKind::make_request_sources_prepare({std::move(*sources)})));
    Status prepared = co_await std::move(preparing);
    if (!prepared.ok() || !start_countdown) co_return prepared;
    auto counting = handles.recording.start_recording_countdown();
    co_return co_await std::move(counting);
}

Task<Status> handle_recorder_close_request(bool focus_window, RecorderHandles handles) {
    auto reading = store::read_store(handles.store,
                                     [](const store::Store& s) { return s.root.recorder.status; });
    store::RecorderStatus status = co_await std::move(reading);
    if (status.is_initializing() || status.is_ready()) {
        auto closing = handles.window.close_recorder_window();
        Status closed = co_await std::move(closing);
        if (!closed.ok()) co_return closed;
        if (focus_window) {
            auto activating = handles.window.activate_main_window();
            Status activated = co_await std::move(activating);
            if (!activated.ok()) co_return activated;
        }
    } else {
        auto asking = handles.dialog.show_message_dialog(recording_in_progress_dialog());
        Result<dialog_actor::MessageDialogAnswer> answer = co_await std::move(asking);
        if (!answer.ok()) co_return Err(std::move(answer).error());
        if (*answer == dialog_actor::MessageDialogAnswer::Ok) {
            auto stopping = send_command(
                handles.commands,
                make_command(CommandKind::make_request_recorder_stop_recording({true, true})));
            Status stopped = co_await std::move(stopping);
            if (!stopped.ok()) co_return stopped;
        }
    }
    auto cancelling =
        send_command(std::move(handles.commands),
                     make_command(CommandKind::make_request_recorder_countdown_cancel({})));
    co_return co_await std::move(cancelling);
}

Task<Status> handle_teleprompter_window_open_request(window_actor::WindowActorHandle window) {
    auto creating = window.create_teleprompter_window();
    Result<window_actor::WindowId> created = co_await std::move(creating);
    if (!created.ok()) co_return Err(std::move(created).error());
    co_return Status{};
}

Task<Status> handle_sources_update(CommandSender commands) {
    return send_command(std::move(commands),
                        make_command(CommandKind::make_request_sources_refresh_auto_bindings({})));
}

}  // namespace velmora::command_actor
