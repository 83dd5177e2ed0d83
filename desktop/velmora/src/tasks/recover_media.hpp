#pragma once

// The repair of one recording cut off before its end: the recovery routine copies its packets
// into "recovery-<name>" beside it, which then takes the recording's place.

#include <filesystem>
#include <functional>

#include "velmora/base/result.hpp"
#include "velmora/recovery/recovery.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// The file steps after a successful copy, one call each, so tests can make any of them fail.
struct RecoveryFileSteps {
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>
        rename;
    std::function<Status(const std::filesystem::path&)> remove;
    // Flushes a file or a directory to disk.
    std::function<Status(const std::filesystem::path&)> sync;
};
RecoveryFileSteps system_recovery_file_steps();

using RecoveryRoutine = std::function<Result<double>(recovery::RecoveryRequest)>;

// "screen.mp4" -> "screen.velmora-old"; "screen" -> "screen.velmora-old".
std::filesystem::path kept_old_path(const std::filesystem::path& path);

runtime::Task<task::ExecutorOutcome<task::RecoverMediaTaskResult>> run_recover_media_task(
    const task::RecoverMediaTaskArgs& args, task::TaskContextPtr context);
// The same with the routine and the file steps given.
runtime::Task<task::ExecutorOutcome<task::RecoverMediaTaskResult>> run_recover_media_task(
    const task::RecoverMediaTaskArgs& args, task::TaskContextPtr context, RecoveryRoutine routine,
    RecoveryFileSteps steps);

}  // namespace velmora::tasks
