#include <cstdio>
#include <mutex>
#include <string>

#include "log_internal.hpp"

namespace velmora::shared_pool {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LogSink& sink_slot() {
    static LogSink sink;
    return sink;
}

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
    }
    return "?";
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    sink_slot() = std::move(sink);
}

namespace detail {

bool log_enabled(LogLevel level) {
    std::lock_guard lock(sink_mutex());
    return sink_slot() ? true : level >= LogLevel::Warn;
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    LogSink sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    if (sink) {
        sink(level, target, message);
        return;
    }
    if (level < LogLevel::Warn) return;
    std::string line = std::string(level_name(level)) + " " + std::string(target) + ": " +
                       std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace detail
}  // namespace velmora::shared_pool
