#pragma once

// Product analytics: events leave any thread of the main process without ever waiting. They are
// named into the "desktop." namespace and tried onto a bounded channel (1000 places) to the
// event thread, whose batch sender posts them to the analytics service in batches of at most
// 100 (see batch_sender.hpp). Until `init_analytics` has succeeded, events are logged and
// dropped.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::analytics {

inline constexpr std::string_view kLogTarget = "velmora_analytics";
inline constexpr std::size_t kEventChannelCapacity = 1000;

// A text that is either static (a literal: never copied) or owned.
class Text {
public:
    // A literal's text, kept by reference.
    template <std::size_t N>
    Text(const char (&literal)[N]) : value_(std::string_view(literal, N - 1)) {}
    Text(std::string owned) : value_(std::move(owned)) {}
    static Text borrowed_static(std::string_view text) { return Text(text, 0); }

    std::string_view view() const noexcept {
        if (auto* s = std::get_if<std::string>(&value_)) return *s;
        return std::get<std::string_view>(value_);
    }
    bool is_static() const noexcept { return value_.index() == 0; }

private:
    Text(std::string_view text, int) : value_(text) {}
    std::variant<std::string_view, std::string> value_;
};

using Property = std::pair<Text, Text>;

struct AnalyticsEvent {
    Text name;
    std::vector<Property> properties;
};

// One message on the event channel: "desktop." + the name, the properties in order.
struct QueuedEvent {
    std::string name;
    std::vector<Property> properties;
};

struct AnalyticsConfig {
    std::chrono::milliseconds send_interval{1000};
    std::string app_version;
    // Not the `prod` scope: events are only logged (at debug) and dropped by the sender.
    bool non_production = true;
    // The service's ingestion address (https, or http to loopback) and project key. No host:
    // nothing is sent, as in non-production.
    std::string host;
    std::string api_key;
};

// What every batch item says about the machine: a new random distinct id per set-up, the
// application version, "Linux", the kernel's first three numbers, the architecture and the
// time zone ("Unknown" for what cannot be found).
struct DeviceFacts {
    std::string distinct_id;
    std::string app_version;
    std::string os_name;
    std::string os_version;
    std::string os_arch;
    std::string timezone;
};

DeviceFacts read_device_facts(std::string app_version);
// uname -m as the service knows it: x86_64, aarch64 and ia64 as they are, i386..i686 -> "i386",
// arm* -> "arm", anything else "Unknown".
std::string architecture_text(std::string_view machine);
// `TZ` when it names a zone, else the zoneinfo/ tail of the /etc/localtime link, else
// /etc/timezone, else "Unknown"; the sources are given for tests.
std::string timezone_text(const char* tz_variable, std::string_view localtime_link_target,
                          std::string_view etc_timezone);
std::string read_timezone();

// Starts the event thread and keeps the channel's sending end for the life of the process.
// Fails with "Analytics already initialized" on a second call (the first stays in force) or
// "Failed to start event thread".
Status init_analytics(AnalyticsConfig config);

// Queues the event without waiting; a full or closed channel, or no set-up, logs and drops it.
void send_analytics_event(AnalyticsEvent event);

// What every free text that leaves the process passes (property values; names and keys stay):
// sign-in tokens of deep links masked, the home directory shown as "~", e-mail addresses as
// "<email>". `home` is the directory to replace (empty: none).
std::string scrub_free_text(std::string_view text, std::string_view home);
// The same with `HOME` of the environment.
std::string scrub_free_text(std::string_view text);

// The environment's endpoint: `VELMORA_ANALYTICS_HOST` and `VELMORA_ANALYTICS_KEY` over the
// build's defaults (empty).
std::pair<std::string, std::string> configured_endpoint();

}  // namespace velmora::analytics
