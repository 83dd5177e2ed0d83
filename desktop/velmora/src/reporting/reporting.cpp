#include "reporting/reporting.hpp"

#include <atomic>
#include <mutex>

#include "velmora/log/log.hpp"

namespace velmora::reporting {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}
ReportSink& sink() {
    static ReportSink value;
    return value;
}
std::atomic<bool> analytics_ready{false};

}  // namespace

void report_error(const Error& error) {
    ReportSink current;
    {
        std::lock_guard lock(sink_mutex());
        current = sink();
    }
    if (current) current(error);
}

void report_error_with_message(const Error& error, std::string_view message) {
    report_error(error.context(std::string(message)));
}

ReportSink set_report_sink(ReportSink next) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(sink(), std::move(next));
}

Status init_analytics(std::chrono::milliseconds flush_interval, std::string_view version,
                      bool non_production) {
    (void)flush_interval;
    (void)version;
    (void)non_production;
    analytics_ready.store(true);
    return {};
}

void send_analytics_event(const std::string& event, const EventProperties& properties) {
    (void)properties;
    if (!analytics_ready.load()) {
        log::error("velmora::analytics",
                   "Trying to send event before analytics was initialized: {}", event);
        return;
    }
    // No analytics service yet: the event is dropped, and said so.
    log::error("velmora::analytics", "Analytics is not available, dropping event: {}", event);
}

}  // namespace velmora::reporting
