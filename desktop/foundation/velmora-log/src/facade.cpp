#include <atomic>

#include "velmora/log/log.hpp"

namespace velmora::log {

namespace {
std::atomic<std::uint8_t> g_max_level{0};
std::atomic<Sink*> g_sink{nullptr};
}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "";
}

void set_max_level(LevelFilter filter) noexcept {
    g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() noexcept {
    return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

Status install_sink(std::unique_ptr<Sink> sink) {
    Sink* expected = nullptr;
    if (!g_sink.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) {
        return Err("attempted to set a logger after the logging system was already initialized");
    }
    // Lives until the process exits, like the records' users expect.
    (void)sink.release();
    return ok();
}

Sink* installed_sink() noexcept {
    return g_sink.load(std::memory_order_acquire);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!level_enabled(level)) return;
    if (Sink* sink = installed_sink()) sink->log(Record{level, target, message});
}

void flush() {
    if (Sink* sink = installed_sink()) sink->flush();
}

}  // namespace velmora::log
