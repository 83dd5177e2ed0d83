#pragma once

// Crash reporting and product analytics, as the rest of the program calls them. Analytics goes
// through velmora-analytics to the endpoint of `VELMORA_ANALYTICS_HOST`/`VELMORA_ANALYTICS_KEY`
// (off until configured); crash reports through velmora-error-reporting to the service of
// `VELMORA_CRASH_REPORT_DSN` (off until configured), and to an installed sink (tests).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/error.hpp"
#include "velmora/base/result.hpp"

namespace velmora::reporting {

// Sends the error with its causes to crash reporting.
void report_error(const Error& error);
// The error under the message, as one report.
void report_error_with_message(const Error& error, std::string_view message);

// Where reports also go, for tests and tools; none by default. Returns the previous sink.
using ReportSink = std::function<void(const Error&)>;
ReportSink set_report_sink(ReportSink sink);

// Sets up product analytics for this process (the main role): events are flushed every
// `flush_interval`; outside `prod`, or without a configured endpoint, they are only logged.
Status init_analytics(std::chrono::milliseconds flush_interval, std::string_view version,
                      bool non_production);

using EventProperties = std::vector<std::pair<std::string, std::string>>;

// Queues a product-analytics event without waiting; never fails. Before `init_analytics` in
// this process the event is logged as an error and dropped.
void send_analytics_event(const std::string& event, const EventProperties& properties);

// Where events also go, for tests and tools; none by default. Returns the previous sink.
using AnalyticsSink = std::function<void(const std::string&, const EventProperties&)>;
AnalyticsSink set_analytics_sink(AnalyticsSink sink);

}  // namespace velmora::reporting
