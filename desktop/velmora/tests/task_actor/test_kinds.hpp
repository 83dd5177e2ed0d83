#pragma once

// The kinds that the task actor's tests run in real worker processes (the test worker program
// serves them): real kind names and records with bodies of the tests' own.
//  - read_disk_stats: one entry (path, the worker's process id, 2) per path, at once.
//  - import_media: three progress updates (10, 20, 30), then the target path; with the file path
//    "wait" it then waits for its cancellation instead and ends Cancelled.
//  - compute_waveform: when the path exists, the waveform {1, 2, 3}; otherwise it writes its
//    process id into that path and waits for its cancellation.

#include <span>

#include "velmora/task/executor.hpp"

namespace velmora::task_actor::testing {

std::span<const task::ExecutorEntry> test_executor_table();

}  // namespace velmora::task_actor::testing
