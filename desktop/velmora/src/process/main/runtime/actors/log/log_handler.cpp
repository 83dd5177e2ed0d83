#include "process/main/runtime/actors/log/log_handler.hpp"

#include <algorithm>
#include <thread>

#include "paths/paths.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/reader.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::log_actor {
namespace {

using window::ResourceManagerError;
using window::ResourceOutcome;
using window::ResourceResponse;

constexpr const char* kJson = "application/json";

ResourceManagerError internal(const Error& error) {
    return ResourceManagerError::other(error.chain_text());
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t unix_seconds(const log::UtcDateTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.seconds_of_day;
}

Result<std::vector<log::LogSession>> sessions_of(const LogDirectory& log_directory) {
    fs::path directory = TRY(log_directory());
    return log::list_sessions(directory);
}

// Runs a blocking answer on the pool of the current run time.
template <typename F>
runtime::Task<ResourceOutcome> on_blocking_pool(F work) {
    auto job = runtime::spawn_blocking(std::move(work));
    Result<ResourceOutcome> done = co_await std::move(job);
    if (!done.ok()) co_return internal(done.error());
    co_return std::move(*done);
}

}  // namespace

LogServiceHandler::LogServiceHandler() : log_directory_(&paths::log_directory) {}

bool LogServiceHandler::matches(const window::ResourceRequest& request) const {
    return request.name == "get_logs" || request.name == "list_log_sessions";
}

runtime::Task<ResourceOutcome> LogServiceHandler::handle(const window::ResourceRequest& request) {
    if (request.name == "list_log_sessions") {
        auto work = [directory = log_directory_] { return list_log_sessions(directory); };
        auto answer = on_blocking_pool(std::move(work));
        co_return co_await std::move(answer);
    }
    if (request.name == "get_logs") {
        if (request.path.empty())
            co_return ResourceManagerError::bad_request("Missing session id parameter");
        auto work = [directory = log_directory_, id = request.path.front()] {
            return get_logs(directory, id);
        };
        auto answer = on_blocking_pool(std::move(work));
        co_return co_await std::move(answer);
    }
    co_return window::unhandled_service_request(request.name);
}

ResourceOutcome list_log_sessions(const LogDirectory& log_directory) {
    Result<std::vector<log::LogSession>> sessions = sessions_of(log_directory);
    if (!sessions.ok()) return internal(sessions.error());
    std::string text;
    text.reserve(128);
    json::Writer writer(text);
    writer.begin_array();
    for (const log::LogSession& session : *sessions) {
        const std::string path = session.path.string();
        if (!is_valid_utf8(path))
            return ResourceManagerError::other(
                "Failed to serialize log sessions: path contains invalid UTF-8 characters");
        writer.begin_object();
        writer.key("id");
        writer.string(session.id);
        writer.key("timestamp");
        writer.i64(unix_seconds(session.timestamp));
        writer.key("path");
        writer.string(path);
        writer.end_object();
    }
    writer.end_array();
    return ResourceResponse{kJson, window::body::Text{std::move(text)}};
}

ResourceOutcome get_logs(const LogDirectory& log_directory, const std::string& session_id) {
    Result<std::vector<log::LogSession>> sessions = sessions_of(log_directory);
    if (!sessions.ok()) return internal(sessions.error());
    auto found = std::find_if(sessions->begin(), sessions->end(),
                              [&](const log::LogSession& s) { return s.id == session_id; });
    if (found == sessions->end())
        return ResourceManagerError::not_found("Session not found: " + session_id);
    Result<std::unique_ptr<log::SessionReader>> reader = log::open_session_reader(*found);
    if (!reader.ok()) return internal(reader.error());

    std::vector<log::LogEntry> entries;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        log::NextEntry next = log::next_entry(**reader);
        if (auto* entry = std::get_if<log::LogEntry>(&next)) {
            entries.push_back(std::move(*entry));
            continue;
        }
        if (std::holds_alternative<log::Finished>(next)) break;
        // Not yet: a live session. Look again after a pause, until the limit has passed.
        if (std::chrono::steady_clock::now() - start > kLiveReadLimit) break;
        std::this_thread::sleep_for(kLiveReadPause);
    }

    std::string text;
    text.reserve(128);
    json::Writer writer(text);
    writer.begin_array();
    for (const log::LogEntry& entry : entries) {
        writer.begin_object();
        writer.key("name");
        writer.string(entry.name ? *entry.name : std::string());
        writer.key("pid");
        writer.u64(entry.pid);
        writer.key("time");
        writer.i64(entry.time);
        writer.key("level");
        writer.u64(entry.level);
        writer.key("args");
        writer.string(entry.args);
        writer.end_object();
    }
    writer.end_array();
    return ResourceResponse{kJson, window::body::Text{std::move(text)}};
}

}  // namespace velmora::log_actor
