#pragma once

#include <functional>
#include <string_view>

namespace velmora::shared_pool {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// Where the pool's log lines go. Failures that an operation returns are never logged by it;
// only background work (releases, the collector) and the few warnings of the consumer are.
// The default sink writes warnings and errors to standard error.
using LogSink =
    std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink for the whole process; an empty function restores the default.
void set_log_sink(LogSink sink);

}  // namespace velmora::shared_pool
