#pragma once
// The log service: lets the pages read this installation's log sessions through
// `velmora://resource/list_log_sessions` and `velmora://resource/get_logs/<session id>`, as
// compact JSON.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::log_actor {

namespace fs = std::filesystem;

// Where the log sessions are; the program uses `paths::log_directory`.
using LogDirectory = std::function<Result<fs::path>()>;

// How long a session that is still written is followed, and the pause between looks.
inline constexpr auto kLiveReadLimit = std::chrono::seconds(1);
inline constexpr auto kLiveReadPause = std::chrono::milliseconds(10);

// Holds no state of its own: one instance answers any number of requests at once. Both answers
// are worked out on the run time's blocking pool.
class LogServiceHandler final : public window::ResourceHandler {
public:
    LogServiceHandler();
    explicit LogServiceHandler(LogDirectory log_directory)
        : log_directory_(std::move(log_directory)) {}

    // Exactly "get_logs" or "list_log_sessions".
    bool matches(const window::ResourceRequest& request) const override;
    runtime::Task<window::ResourceOutcome> handle(const window::ResourceRequest& request) override;

private:
    LogDirectory log_directory_;
};

// The sessions of the log directory, oldest first: [{"id","timestamp","path"}...].
window::ResourceOutcome list_log_sessions(const LogDirectory& log_directory);

// Every record of one session merged by time: [{"name","pid","time","level","args"}...]. A
// session still being written is followed until `kLiveReadLimit` has passed since reading
// began. Blocks the calling thread.
window::ResourceOutcome get_logs(const LogDirectory& log_directory, const std::string& session_id);

}  // namespace velmora::log_actor
