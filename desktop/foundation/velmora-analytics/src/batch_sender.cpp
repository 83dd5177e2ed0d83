#include "velmora/analytics/batch_sender.hpp"

#include <ctime>
#include <map>

#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::analytics {

using runtime::Task;

std::string format_timestamp(std::int64_t seconds, std::uint32_t nanos) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%03u", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            n += std::snprintf(text + n, sizeof text - n, ".%06u", nanos / 1'000);
        else
            n += std::snprintf(text + n, sizeof text - n, ".%09u", nanos);
    }
    return std::string(text, static_cast<std::size_t>(n));
}

std::string batch_body(const std::string& api_key, const DeviceFacts& facts,
                       const std::deque<QueuedEvent>& events,
                       const std::function<std::pair<std::int64_t, std::uint32_t>()>& wall_clock) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    w.begin_object();
    w.key("api_key");
    w.string(api_key);
    w.key("batch");
    w.begin_array();
    for (const auto& event : events) {
        // Keys in byte order; an event's own property replaces a common one of the same key.
        std::map<std::string_view, std::string> properties{{"velmora_version", facts.app_version},
                                                           {"distinct_id", facts.distinct_id},
                                                           {"$os", facts.os_name},
                                                           {"$os_version", facts.os_version},
                                                           {"$os_arch", facts.os_arch},
                                                           {"$timezone", facts.timezone}};
        for (const auto& [key, value] : event.properties)
            properties.insert_or_assign(key.view(), scrub_free_text(value.view()));
        w.begin_object();
        w.key("event");
        w.string(event.name);
        w.key("properties");
        w.begin_object();
        for (const auto& [key, value] : properties) {
            w.key(key);
            w.string(value);
        }
        w.end_object();
        w.key("timestamp");
        const auto [seconds, nanos] = wall_clock();
        w.string(format_timestamp(seconds, nanos));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

std::chrono::seconds backoff_after(std::uint32_t failures) {
    // 2^63 seconds and beyond do not fit: stay at the largest pause rather than wrap to none.
    if (failures >= 62) return std::chrono::seconds(std::int64_t{1} << 62);
    return std::chrono::seconds(std::int64_t{1} << failures);
}

namespace {

std::pair<std::int64_t, std::uint32_t> system_wall_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

struct SenderState {
    std::deque<QueuedEvent> buffer;
    std::uint32_t failures = 0;
    std::optional<runtime::TimePoint> last_failure;
};

Task<Status> send_batch(const BatchSenderStart& start, http::Client& client,
                        const std::deque<QueuedEvent>& events) {
    http::Request request;
    request.method = "POST";
    request.url = start.host + "/batch/";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = batch_body(start.api_key, start.facts, events, start.wall_clock);
    request.timeout = kRequestTimeLimit;
    auto sending = client.send(std::move(request));
    auto reply = co_await std::move(sending);
    // Any answer counts as delivered; its body is not read.
    if (!reply.ok()) co_return Err(std::move(reply).error());
    co_return Status{};
}

Task<void> flush(const BatchSenderStart& start, http::Client& client, SenderState& state) {
    if (state.buffer.empty() || start.non_production || start.host.empty()) co_return;
    if (state.last_failure &&
        start.clock->now() - *state.last_failure < backoff_after(state.failures))
        co_return;
    if (state.buffer.size() > kMaxBatch) {
        log::warn(kLogTarget, "Buffer size exceeded max batch size, trimming events: {}",
                  state.buffer.size());
        state.buffer.erase(
            state.buffer.begin(),
            state.buffer.begin() + static_cast<std::ptrdiff_t>(state.buffer.size() - kMaxBatch));
    }
    auto sending = send_batch(start, client, state.buffer);
    Status sent = co_await std::move(sending);
    if (sent.ok()) {
        state.buffer.clear();
        state.failures = 0;
        state.last_failure.reset();
    } else {
        log::warn(kLogTarget, "Failed to send events: {}", sent.error().message());
        if (state.failures < UINT32_MAX) ++state.failures;
        state.last_failure = start.clock->now();
    }
}

}  // namespace

Task<void> run_batch_sender(BatchSenderStart start, runtime::Receiver<QueuedEvent> events) {
    if (!start.wall_clock) start.wall_clock = system_wall_clock;
    // Without an ingestion address nothing is sent, as outside `prod`.
    if (start.host.empty()) start.non_production = true;
    http::Client client(start.http);
    SenderState state;
    runtime::Interval ticks(start.send_interval, *start.clock);
    auto take = [&](QueuedEvent&& event) {
        if (start.non_production) {
            log::debug(kLogTarget, "Received event: '{}'", event.name);
            return;
        }
        // During long pauses at most this many wait; the oldest go first. A flush only ever
        // sends the newest 100, so what is sent does not change.
        if (state.buffer.size() >= kMaxBuffered) state.buffer.pop_front();
        state.buffer.push_back(std::move(event));
    };
    for (;;) {
        auto selected = co_await runtime::select(events.on_recv(), ticks.on_tick());
        if (selected.index() == 0) {
            auto& received = std::get<0>(selected);
            if (!received) co_return;  // closed and empty: buffered events are dropped
            take(std::move(*received));
            // Events that arrived meanwhile are taken without a select (and a wake-up) each;
            // at most a channel's worth, so the ticks still get their turn under a flood.
            for (std::size_t more = 0; more < kEventChannelCapacity; ++more) {
                auto next = events.try_recv();
                if (!next) break;
                take(std::move(*next));
            }
            continue;
        }
        co_await flush(start, client, state);
    }
}

}  // namespace velmora::analytics
