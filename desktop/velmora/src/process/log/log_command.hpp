#pragma once

// The `log` subcommand: lists the log sessions, or shows one session's records merged by time
// (following it while it is written), and with --watch switches to each newer session.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/log/fair_mutex.hpp"
#include "velmora/log/reader.hpp"
#include "velmora/log/terminal.hpp"

namespace velmora::process::log_role {

struct LogOptions {
    std::optional<std::string> session;
    bool list = false;
    bool watch = false;
    std::optional<std::string> override_log_path;
};

// The sessions that the watch task counts as seen.
struct KnownSessions {
    FairMutex mutex;
    std::vector<log::LogSession> sessions;
};

// The session the show takes its records from; the watch task swaps the reader.
struct CurrentSession {
    FairMutex mutex;
    std::unique_ptr<log::SessionReader> reader;
};

// Settles the log directory, then lists or shows. Fatal failures end the process.
void run_log_command(LogOptions options);

void show_log_session(const std::filesystem::path& log_directory, const LogOptions& options);

// One stored record as a record line; a failed write is dropped.
void write_record_line(log::Printer& printer, const log::LogEntry& entry);

// The entry's time as UTC "%H:%M:%S", or "unknown" when no calendar date holds it.
std::string format_record_time(const log::LogEntry& entry);

// --list: "Sessions:" and one line per session, oldest first, or "No sessions found".
void print_session_list(const std::filesystem::path& log_directory);

// Every 500 ms: when the newest session is one it has not seen, announce it, open it and put its
// reader in place of the current one. Ends only on a failure (reported on standard error).
void watch_log_sessions(std::filesystem::path log_directory, std::shared_ptr<KnownSessions> known,
                        std::shared_ptr<CurrentSession> current);

}  // namespace velmora::process::log_role
