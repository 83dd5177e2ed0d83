#pragma once

// Crash reporting and product analytics, as the rest of the program calls them. Neither service
// is set up yet: reports go nowhere and every analytics event meets an uninitialised component.

#include <string>
#include <utility>
#include <vector>

#include "velmora/base/error.hpp"

namespace velmora::reporting {

// Sends the error with its causes to crash reporting.
void report_error(const Error& error);

using EventProperties = std::vector<std::pair<std::string, std::string>>;

// Queues a product-analytics event; never fails. Before analytics is initialised in this
// process (only the main role will start it) the event is logged as an error and dropped.
void send_analytics_event(const std::string& event, const EventProperties& properties);

}  // namespace velmora::reporting
