#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora::log {

// Starts the detached thread "log-gc" that runs collect_log_sessions once.
void start_log_gc_thread(const std::filesystem::path& log_directory, std::size_t kept_sessions);

// Removes the oldest session directories until `kept_sessions` remain, never one whose session
// lock is held by a writer. Reports only through the log.
void collect_log_sessions(const std::filesystem::path& log_directory, std::size_t kept_sessions);

}  // namespace velmora::log
