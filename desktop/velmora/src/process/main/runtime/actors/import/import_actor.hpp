#pragma once
// The two tasks of one media import: the run, which takes the import request through the task
// actor and writes its outcome into the project, and the follower, which mirrors each progress
// update onto the media and the import notification. The run writes the outcome only after the
// follower has ended, so no late progress overwrites the final status or notification.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/import/handle.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/request.hpp"

namespace velmora::import_actor {

inline constexpr std::string_view kImportTarget = "velmora::process::main::runtime::actors::import";

struct MediaImportJob {
    std::string media_id;
    std::string project_id;
    std::filesystem::path target_path;
    std::string take_name;
    std::string notification_id;
    std::optional<std::string> scene_id;
    bool add_to_timeline = false;
    task::TaskRequestPtr request;
    ImportActorHandle handle;
};

struct ImportProgressFollower {
    std::string media_id;
    std::string project_id;
    std::string notification_id;
    runtime::BroadcastReceiver<task::TaskUpdatePtr> updates;
    ImportActorHandle handle;
};

// Runs the request to its end, waits for `follower_ended`, then writes the outcome.
runtime::Task<void> run_media_import(MediaImportJob job,
                                     runtime::OneshotReceiver<bool> follower_ended);
// Ends at the first failed receive, normally once the run has ended; then sends on `ended`.
runtime::Task<void> follow_media_import_progress(ImportProgressFollower follower,
                                                 runtime::OneshotSender<bool> ended);

// An import once started: its request id (the Cancel action's) and the end of its run.
struct StartedMediaImport {
    task::TaskRequestId request_id = 0;
    std::string media_id;
    runtime::JoinHandle<void> run;
};

// `start_media_import` with what tools and tests need to follow the import to its end.
// `into_scene` false leaves the job without a scene (no take is made).
runtime::Task<Result<StartedMediaImport>> start_media_import_job(ImportActorHandle handle,
                                                                 std::filesystem::path source,
                                                                 app::MediaImportTarget target,
                                                                 bool into_scene = true);

// "Scene { project_id: \"p\", scene_id: \"s\", add_to_timeline: false }"
std::string target_text(const app::MediaImportTarget& target);

}  // namespace velmora::import_actor
