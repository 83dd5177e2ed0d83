#pragma once

// The event thread's work: buffer the events, and on every tick of the send timer post the
// newest 100 to `<host>/batch/` as one JSON body; any answer counts as delivered, a failed
// request pauses the sender 2^failures seconds (saturating, no cap). At most 10,000 events wait
// (the oldest are dropped first).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "velmora/analytics/analytics.hpp"
#include "velmora/http/client.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::analytics {

inline constexpr std::size_t kMaxBatch = 100;
inline constexpr std::size_t kMaxBuffered = 10'000;
inline constexpr std::chrono::seconds kRequestTimeLimit{10};

struct BatchSenderStart {
    DeviceFacts facts;
    std::chrono::milliseconds send_interval{1000};
    bool non_production = true;
    std::string host;
    std::string api_key;
    runtime::Clock* clock = &runtime::steady_clock();
    // Tests trust their loopback service's certificate.
    http::ClientOptions http;
    // The UTC wall clock of the item timestamps (seconds, nanoseconds); tests fix it.
    std::function<std::pair<std::int64_t, std::uint32_t>()> wall_clock;
};

// "YYYY-MM-DDTHH:MM:SS" then ".fff", ".ffffff" or ".fffffffff" when the fraction is not zero
// (the fewest of 3, 6, 9 digits that hold it); no zone.
std::string format_timestamp(std::int64_t seconds, std::uint32_t nanos);

// The body: {"api_key":…,"batch":[{"event":…,"properties":{sorted},"timestamp":…},…]}.
std::string batch_body(const std::string& api_key, const DeviceFacts& facts,
                       const std::deque<QueuedEvent>& events,
                       const std::function<std::pair<std::int64_t, std::uint32_t>()>& wall_clock);

// Pause after `failures` failed sends in a row: 2^failures seconds, saturating.
std::chrono::seconds backoff_after(std::uint32_t failures);

// Until the channel closes; buffered events are then dropped.
runtime::Task<void> run_batch_sender(BatchSenderStart start, runtime::Receiver<QueuedEvent> events);

}  // namespace velmora::analytics
