#include "reporting/reporting.hpp"

#include "velmora/log/log.hpp"

namespace velmora::reporting {

void report_error(const Error& error) {
    (void)error;
}

void send_analytics_event(const std::string& event, const EventProperties& properties) {
    (void)properties;
    log::error("velmora::analytics", "Trying to send event before analytics was initialized: {}",
               event);
}

}  // namespace velmora::reporting
