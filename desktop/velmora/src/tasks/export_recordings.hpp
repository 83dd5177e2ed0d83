#pragma once

// The "export_recordings" task: every take a scene timeline uses, written as separate files
// (one per recorded clip, or a camera/microphone pair joined into one MP4) into a new directory
// named after the project.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/muxer/muxer.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// One output file.
struct ExportGroup {
    std::vector<const store::ProjectSource*> sources;  // name the file, video's source first
    std::optional<muxer::MuxerInput> audio;
    std::optional<muxer::MuxerInput> video;
    const store::Scene* scene = nullptr;
    const store::Take* take = nullptr;
    std::size_t scene_index = 0;  // in the project's scene order
    std::size_t take_index = 0;   // among the scene's takes by start time
};

// The groups of a project, in scene order, then take order, then clip-map order.
std::vector<ExportGroup> build_export_groups(const store::Project& project, bool merge);

// "S<scene>_T<take>_<sources>.<mp4|wav>", sources sanitised with underscores and joined by "_".
std::string export_group_file_name(const ExportGroup& group);

runtime::Task<task::ExecutorOutcome<task::ExportRecordingsTaskResult>> run_export_recordings_task(
    const task::ExportRecordingsTaskArgs& args, task::TaskContextPtr context);

}  // namespace velmora::tasks
