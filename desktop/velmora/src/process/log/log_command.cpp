#include "process/log/log_command.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "paths/paths.hpp"
#include "process/fatal.hpp"
#include "velmora/log/calendar.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::process::log_role {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kIdlePause = 50ms;
constexpr auto kWatchInterval = 500ms;

[[noreturn]] void fatal(std::string message) {
    fatal_startup_failure(Error(std::move(message)));
}

[[noreturn]] void fatal(std::string message, const Error& cause) {
    fatal_startup_failure(Error(std::move(message), cause));
}

void write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;  // a closed standard output drops the text
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void run_log_command(LogOptions options) {
    std::optional<fs::path> override_path;
    if (options.override_log_path) override_path = fs::path(*options.override_log_path);
    // The default directory is obtained (and created) even when an override is given.
    auto default_directory = paths::log_directory();
    if (!default_directory) fatal("Failed to obtain log directory", default_directory.error());
    const fs::path log_directory = override_path ? *override_path : *default_directory;
    if (options.list) {
        print_session_list(log_directory);
        return;
    }
    show_log_session(log_directory, options);
}

void show_log_session(const fs::path& log_directory, const LogOptions& options) {
    auto sessions = log::list_sessions(log_directory);
    if (!sessions) fatal("Failed to list sessions", sessions.error());
    if (sessions->empty()) {
        write_stdout("No sessions found\n");
        return;
    }
    const std::string wanted = options.session ? *options.session : sessions->back().id;
    const log::LogSession* chosen = nullptr;
    for (const auto& session : *sessions) {
        if (session.id == wanted) {
            chosen = &session;
            break;
        }
    }
    if (chosen == nullptr) fatal("No session found with the given id");
    log::LogSession session = *chosen;

    auto known = std::make_shared<KnownSessions>();
    known->sessions = std::move(*sessions);
    auto reader = log::open_session_reader(std::move(session));
    if (!reader) fatal("Failed to open session", reader.error());
    auto current = std::make_shared<CurrentSession>();
    current->reader = std::move(*reader);

    if (options.watch) {
        std::thread(watch_log_sessions, log_directory, known, current).detach();
    }

    log::Printer printer = log::open_colored_stdout();
    while (true) {
        std::unique_lock lock(current->mutex);
        auto next = log::next_entry(*current->reader);
        if (auto* entry = std::get_if<log::LogEntry>(&next)) {
            write_record_line(printer, *entry);
            continue;
        }
        if (std::holds_alternative<log::Finished>(next) && !options.watch) return;
        std::this_thread::sleep_for(kIdlePause);
    }
}

void write_record_line(log::Printer& printer, const log::LogEntry& entry) {
    (void)log::write_record_fields(printer, format_record_time(entry), entry.level,
                                   entry.name ? *entry.name : std::string(), entry.pid, entry.args);
}

std::string format_record_time(const log::LogEntry& entry) {
    std::int64_t seconds = entry.time / 1000;
    if (entry.time % 1000 < 0) --seconds;
    auto date = log::utc_from_unix_seconds(seconds);
    if (!date) return "unknown";
    return log::format_time_of_day(*date);
}

void print_session_list(const fs::path& log_directory) {
    auto sessions = log::list_sessions(log_directory);
    if (!sessions) fatal("Failed to list sessions", sessions.error());
    if (sessions->empty()) {
        write_stdout("No sessions found\n");
        return;
    }
    std::string text = "Sessions:\n";
    for (const auto& session : *sessions) {
        text += " - " + session.id + " (" + log::format_utc_timestamp(session.timestamp) + ")\n";
    }
    write_stdout(text);
}

void watch_log_sessions(fs::path log_directory, std::shared_ptr<KnownSessions> known,
                        std::shared_ptr<CurrentSession> current) {
    runtime::set_current_thread_name("log-watch");
    while (true) {
        std::this_thread::sleep_for(kWatchInterval);
        auto sessions = log::list_sessions(log_directory);
        if (!sessions) {
            log::log_panic("Failed to list sessions: " + sessions.error().chain_text());
            return;
        }
        if (sessions->empty()) continue;
        const log::LogSession newest = sessions->back();
        std::lock_guard known_lock(known->mutex);
        bool seen = false;
        for (const auto& s : known->sessions) seen |= s.id == newest.id;
        if (seen) continue;
        known->sessions = std::move(*sessions);
        write_stdout("\n\nDETECTED NEW SESSION: " + newest.id + ", SWITCHING TO IT\n\n\n");
        auto reader = log::open_session_reader(newest);
        if (!reader) {
            log::log_panic("Failed to open session: " + reader.error().chain_text());
            return;
        }
        std::lock_guard current_lock(current->mutex);
        current->reader = std::move(*reader);
    }
}

}  // namespace velmora::process::log_role
