#pragma once

// The before-send filter: the playback service's errors about a disconnected channel are noise
// (the other end went away first) and are dropped with one warning record.

#include <optional>
#include <string_view>

#include "velmora/error_reporting/event.hpp"

namespace velmora::error_reporting::filters {

inline constexpr std::string_view kLogTarget = "velmora_error_reporting::filters";
inline constexpr std::string_view kDisconnectText = "channel disconnected";

bool should_discard_event(const Event& event);
std::optional<Event> before_send_filter(Event event);

}  // namespace velmora::error_reporting::filters
