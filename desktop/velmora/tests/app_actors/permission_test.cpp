// The permission actor on a test clock, its checks scripted by the test.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/permission/permission_actor.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::permission_actor {
namespace {

using project_actor::testing::CommandSink;
using Outcome = Result<task::CheckPermissionsTaskResult>;

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Each check takes the next outcome the test hands over, so a check can be held open.
class PermissionActor : public ::testing::Test {
protected:
    PermissionActorHandle start() {
        PermissionActorOptions options;
        options.clock = &clock;
        options.check = [this]() -> runtime::Task<Outcome> {
            ++checks;
            auto receiver = outcomes_rx;
            auto receiving = receiver->recv();
            std::optional<Outcome> outcome = co_await std::move(receiving);
            if (!outcome) co_return Err("no outcome");
            co_return std::move(*outcome);
        };
        options.request = [this](task::RequestPermissionsTaskArgs) -> runtime::Task<Status> {
            ++requests;
            co_return Status{};
        };
        options.request_hard_refresh = [this]() -> runtime::Task<Status> {
            ++hard_refreshes;
            co_return Err("source detect actor is gone");
        };
        auto sender = main_runtime::start_actor<PermissionActorRequest>(
            rt.executor(), kPermissionRequestCapacity,
            [this, options](runtime::Receiver<PermissionActorRequest> requests) {
                return permission_actor_task(sink.sender(), std::move(requests), options);
            });
        return PermissionActorHandle(std::move(sender));
    }
    void give(bool camera, bool microphone, bool screen) {
        Outcome outcome(task::CheckPermissionsTaskResult{camera, microphone, screen, true});
        ASSERT_EQ(outcomes_tx.try_send(std::move(outcome)), runtime::TrySend::Sent);
    }
    std::vector<std::string> updates() {
        std::vector<std::string> out;
        for (const auto& c : sink.commands()) out.push_back(store::debug_text(c.kind));
        return out;
    }

    log::LogCapture capture;
    runtime::TestClock clock;
    runtime::Runtime rt;
    CommandSink sink{rt.executor()};
    runtime::Sender<Outcome> outcomes_tx;
    std::shared_ptr<runtime::Receiver<Outcome>> outcomes_rx;
    std::atomic<int> checks{0}, requests{0}, hard_refreshes{0};

    void SetUp() override {
        auto queue = runtime::channel<Outcome>(64);
        outcomes_tx = queue.sender;
        outcomes_rx = std::make_shared<runtime::Receiver<Outcome>>(std::move(queue.receiver));
    }
};

TEST_F(PermissionActor, OnlyAChangedCheckIsSent) {
    PermissionActorHandle handle = start();
    give(false, false, false);  // the first check: sent although nothing is granted
    give(false, false, false);  // the first tick, at once: unchanged
    ASSERT_TRUE(eventually([&] { return checks == 2; }));
    sink.wait_applied(1);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"app.permissions.update"}));
    EXPECT_TRUE(capture.contains(
        log::Level::Info,
        "Permissions changed: Permissions { loaded: true, has_camera_permission: false, "
        "has_microphone_permission: false, has_accessibility_permission: true, "
        "has_screen_capture_permission: false }"));
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Failed to request source hard refresh: source detect actor is gone"));

    give(true, true, false);  // the third check waits for the next tick
    ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0; }));
    clock.advance(kPermissionCheckPeriod);
    sink.wait_applied(2);
    auto snapshot = rt.block_on(store::read_store_snapshot(sink.manager().clone_store_view()));
    EXPECT_TRUE(snapshot.root.app.permissions.has_camera_permission);
    EXPECT_TRUE(snapshot.root.app.permissions.loaded);
    EXPECT_EQ(hard_refreshes, 2);

    // A permission request runs beside the checks and changes nothing by itself.
    ASSERT_TRUE(
        rt.block_on(handle.run_request_permissions_task(task::RequestPermissionsTaskArgs::Camera))
            .ok());
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(sink.commands().size(), 2u);
}

TEST_F(PermissionActor, EveryQueuedRefreshIsOneCheck) {
    PermissionActorHandle handle = start();
    ASSERT_TRUE(eventually([&] { return checks == 1; }));  // held open
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rt.block_on(handle.request_permissions_refresh()).ok());
    std::atomic<bool> ninth_queued{false};
    auto refresh = [](PermissionActorHandle h, std::atomic<bool>* done) -> runtime::Task<Status> {
        auto asking = h.request_permissions_refresh();
        Status s = co_await std::move(asking);
        *done = true;
        co_return s;
    };
    auto ninth = runtime::spawn(rt.executor(), refresh(handle, &ninth_queued));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ninth_queued);
    // The first check, the first tick and nine refreshes.
    for (int i = 0; i < 11; ++i) give(true, true, true);
    auto joined = ninth.blocking_join();
    EXPECT_TRUE(joined.ok() && joined->ok());
    ASSERT_TRUE(eventually([&] { return checks == 11; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(checks, 11);
    EXPECT_EQ(sink.commands().size(), 1u);
}

TEST_F(PermissionActor, AFailedFirstCheckEndsTheActor) {
    PermissionActorHandle handle = start();
    Outcome failed(Err("No executor found for task check_permissions"));
    ASSERT_EQ(outcomes_tx.try_send(std::move(failed)), runtime::TrySend::Sent);
    ASSERT_TRUE(eventually([&] {
        return capture.contains(log::Level::Error,
                                "Failed to initialize permission actor: No executor found for task "
                                "check_permissions");
    }));
    Status refresh = rt.block_on(handle.request_permissions_refresh());
    EXPECT_FALSE(refresh.ok());
    EXPECT_TRUE(sink.commands().empty());
}

}  // namespace
}  // namespace velmora::permission_actor
