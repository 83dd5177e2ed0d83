#include "velmora/error_reporting/filters.hpp"

#include "velmora/log/log.hpp"

namespace velmora::error_reporting::filters {

bool should_discard_event(const Event& event) {
    bool disconnect = false;
    for (const auto& record : event.exceptions) {
        // Bytes, case-sensitive: a shorter value never holds the 20-byte text.
        if (record.value && record.value->find(kDisconnectText) != std::string::npos) {
            disconnect = true;
            break;
        }
    }
    const auto service = event.tags.find("service");
    if (service == event.tags.end()) return false;
    if (service->second == "playback" && disconnect) {
        log::warn(kLogTarget, "Discarding error: playback channel disconnected");
        return true;
    }
    return false;
}

std::optional<Event> before_send_filter(Event event) {
    if (should_discard_event(event)) return std::nullopt;
    return event;
}

}  // namespace velmora::error_reporting::filters
