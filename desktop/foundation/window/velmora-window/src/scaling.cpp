#include "velmora/window/scaling.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::window {
namespace {

constexpr const char* kManagerTarget = "velmora_window::manager";
constexpr const char* kWindowTarget = "velmora_window::window";
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

struct PendingScalingCheck {
    std::uint64_t generation;
    WindowId window_id;
};

runtime::Task<void> send_after(runtime::Sender<PendingScalingCheck> tx, runtime::Duration delay,
                               runtime::Clock* clock, PendingScalingCheck check) {
    co_await runtime::sleep(delay, *clock);
    (void)tx.try_send(std::move(check));  // the loop may be gone: dropped silently
}

runtime::Task<void> run_webview_scaling_manager(runtime::Receiver<WindowId> schedule,
                                                ManagerProxy proxy, runtime::Clock* clock) {
    auto [internal_tx, internal_rx] = runtime::channel<PendingScalingCheck>(kUnbounded);
    std::unordered_map<WindowId, std::uint64_t> generations;
    for (;;) {
        auto event = co_await runtime::select(schedule.on_recv(), internal_rx.on_recv());
        if (event.index() == 0) {
            std::optional<WindowId> id = std::get<0>(std::move(event));
            if (!id) break;
            const std::uint64_t generation = ++generations[*id];
            runtime::spawn(
                send_after(internal_tx, std::chrono::milliseconds(100), clock, {generation, *id}));
            runtime::spawn(
                send_after(internal_tx, std::chrono::seconds(1), clock, {generation, *id}));
            continue;
        }
        std::optional<PendingScalingCheck> due = std::get<1>(std::move(event));
        if (!due) continue;
        auto it = generations.find(due->window_id);
        if (it == generations.end() || it->second != due->generation) continue;
        Status posted = proxy.post(
            StampedRequest{request::CheckWebviewScalingError{due->window_id}, clock->now()});
        if (!posted.ok())
            log::error(kManagerTarget, "Unable to send webview scaling error check: {}",
                       posted.error().message());
    }
}

}  // namespace

std::optional<std::int32_t> parse_inner_width(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

void handle_page_inner_width(std::string_view result, const ScalingCheck& check) {
    std::optional<std::int32_t> width = parse_inner_width(result);
    if (!width) {
        log::error(kWindowTarget, "Failed to parse inner width for webview resize workaround: {}",
                   result);
        return;
    }
    const std::int64_t difference = std::int64_t(*width) - check.window_inner_width;
    if (std::llabs(difference) <= 10) return;
    log::warn(kWindowTarget,
              "Detected scaling issue with webview JS context. Window inner width: {}, JS inner "
              "width: {}, scale factor: {}",
              check.window_inner_width, *width, check.scale_factor);
    Status posted = check.proxy.post(StampedRequest{
        request::RequestWebviewResizeWorkaround{check.window_id}, check.clock->now()});
    if (!posted.ok())
        log::error(kManagerTarget, "Unable to send event for webview resize workaround: {}",
                   posted.error().message());
}

ScheduleSender spawn_webview_scaling_manager(ManagerProxy proxy, runtime::Clock& clock) {
    auto [tx, rx] = runtime::channel<WindowId>(kUnbounded);
    runtime::spawn_thread("webview-scaling-manager", [rx = std::move(rx), proxy = std::move(proxy),
                                                      &clock]() mutable {
        runtime::Runtime rt({.worker_threads = 1,
                             .current_thread = true,
                             .thread_name = "webview-scaling-manager"});
        rt.block_on(run_webview_scaling_manager(std::move(rx), std::move(proxy), &clock));
    }).detach();
    return std::move(tx);
}

void send_schedule_request(const ScheduleSender& sender, WindowId id) {
    WindowId value = id;
    if (sender.try_send(std::move(value)) != runtime::TrySend::Sent)
        log::error(kManagerTarget, "Unable to send schedule request: channel closed");
}

}  // namespace velmora::window
