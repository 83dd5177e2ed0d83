#include <atomic>
#include <mutex>
#include <optional>

#include "velmora/capture/screen.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::capture {
namespace {
constexpr const char* kTarget = "velmora_capture::linux::capture::screen::refresher";
}

struct ScreenRefresher::State {
    std::string name;
    std::function<Status()> refresh;
    runtime::Clock* clock;
    std::atomic<bool> should_stop{false};
    std::mutex last_active_mu;
    std::optional<runtime::TimePoint> last_active;
};

namespace {

// `wake` closes when the refresher is dropped, so the thread does not sleep out its second.
void run_refresher(const std::shared_ptr<ScreenRefresher::State>& s, runtime::Receiver<int> wake) {
    using std::chrono::seconds;
    std::optional<runtime::TimePoint> last_refresh;
    for (;;) {
        (void)runtime::select(runtime::on_deadline(s->clock->now() + seconds(1), *s->clock),
                              wake.on_recv())
            .wait();
        if (s->should_stop.load()) {
            log::debug(kTarget, "Refresher thread should stop, terminating...");
            return;
        }
        std::unique_lock lock(s->last_active_mu, std::try_to_lock);
        if (!lock.owns_lock()) {
            log::warn(kTarget,
                      "Unable to lock last active mutex in refresher thread, skipping "
                      "refresh...");
            continue;
        }
        auto now = s->clock->now();
        bool refresh_due = !last_refresh || now - *last_refresh >= seconds(2);
        bool inactive = !s->last_active || now - *s->last_active > seconds(2);
        float elapsed =
            s->last_active ? std::chrono::duration<float>(now - *s->last_active).count() : -1.0f;
        lock.unlock();
        if (!(refresh_due && inactive)) continue;
        last_refresh = now;
        log::warn(kTarget,
                  "Detected screen stream inactivity for source {} (elapsed {}s), "
                  "refreshing...",
                  s->name, elapsed);
        auto refreshed = s->refresh();
        if (!refreshed) {
            log::error(kTarget, "Failed to refresh screen: {}", refreshed.error().chain_text());
        }
    }
}

}  // namespace

ScreenRefresher::ScreenRefresher(std::string name, std::function<Status()> refresh,
                                 runtime::Clock& clock)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->refresh = std::move(refresh);
    state_->clock = &clock;
    auto [wake, wake_rx] = runtime::channel<int>(1);
    wake_ = std::move(wake);
    thread_ = runtime::spawn_thread(
        "screen-capture-refresher",
        [s = state_, rx = std::move(wake_rx)]() mutable { run_refresher(s, std::move(rx)); });
}

ScreenRefresher::~ScreenRefresher() {
    state_->should_stop.store(true);
    wake_.reset();
    if (thread_.joinable()) thread_.join();
}

void ScreenRefresher::mark_active() {
    std::unique_lock lock(state_->last_active_mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    state_->last_active = state_->clock->now();
}

}  // namespace velmora::capture
