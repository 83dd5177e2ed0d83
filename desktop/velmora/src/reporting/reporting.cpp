#include "reporting/reporting.hpp"

#include <atomic>
#include <mutex>
#include <tuple>

#include "velmora/analytics/analytics.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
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
AnalyticsSink& analytics_sink() {
    static AnalyticsSink value;
    return value;
}

}  // namespace

void report_error(const Error& error) {
    error_reporting::report_error_chain(error);
    ReportSink current;
    {
        std::lock_guard lock(sink_mutex());
        current = sink();
    }
    if (current) current(error);
}

void report_error_with_message(const Error& error, std::string_view message) {
    // The message travels as the report's "message" extra; the sink sees it as the outer error.
    error_reporting::report_error_with_message(error, message);
    ReportSink current;
    {
        std::lock_guard lock(sink_mutex());
        current = sink();
    }
    if (current) current(error.context(std::string(message)));
}

ReportSink set_report_sink(ReportSink next) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(sink(), std::move(next));
}

Status init_analytics(std::chrono::milliseconds flush_interval, std::string_view version,
                      bool non_production) {
    analytics::AnalyticsConfig config;
    config.send_interval = flush_interval;
    config.app_version = std::string(version);
    config.non_production = non_production;
    std::tie(config.host, config.api_key) = analytics::configured_endpoint();
    return analytics::init_analytics(std::move(config));
}

AnalyticsSink set_analytics_sink(AnalyticsSink next) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(analytics_sink(), std::move(next));
}

void send_analytics_event(const std::string& event, const EventProperties& properties) {
    AnalyticsSink observer;
    {
        std::lock_guard lock(sink_mutex());
        observer = analytics_sink();
    }
    if (observer) observer(event, properties);
    analytics::AnalyticsEvent queued{analytics::Text(event), {}};
    queued.properties.reserve(properties.size());
    for (const auto& [key, value] : properties)
        queued.properties.emplace_back(analytics::Text(key), analytics::Text(value));
    analytics::send_analytics_event(std::move(queued));
}

}  // namespace velmora::reporting
