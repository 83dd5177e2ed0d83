// The wizard actor's decision on a test clock.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/wizard/wizard_actor.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::wizard_actor {
namespace {

using project_actor::testing::CommandSink;

TEST(WizardSteps, AGrantOrASkipCompletesEachStep) {
    store::Activity activity{};
    store::Permissions permissions{};
    activity.has_clicked_get_started = true;
    activity.has_skipped_camera_permissions = true;
    activity.has_skipped_microphone_permissions = true;
    activity.has_skipped_accessibility_permissions = true;
    activity.has_skipped_screen_recording_permissions = true;
    EXPECT_TRUE(all_wizard_steps_done(activity, permissions));
    activity.has_skipped_camera_permissions = false;
    EXPECT_FALSE(all_wizard_steps_done(activity, permissions));
    permissions.has_camera_permission = true;
    EXPECT_TRUE(all_wizard_steps_done(activity, permissions));

    store::Activity fresh{};
    store::Permissions granted{true, true, true, true, true};
    EXPECT_FALSE(all_wizard_steps_done(fresh, granted));
}

class Wizard : public ::testing::Test {
protected:
    void load(bool activity, bool permissions, bool clicked) {
        auto guard = sink.manager().clone_store_view().lock().blocking_write();
        guard->root.app.activity.loaded = activity;
        guard->root.app.activity.has_clicked_get_started = clicked;
        guard->root.app.permissions = store::Permissions{permissions, true, true, true, true};
    }
    runtime::JoinHandle<void> start() {
        return runtime::spawn(rt.executor(), run_wizard_actor(sink.manager().clone_store_view(),
                                                              sink.sender(), clock));
    }
    void wait_asleep() {
        for (int i = 0; i < 500 && clock.pending_timers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(clock.pending_timers(), 0u);
    }

    log::LogCapture capture;
    runtime::TestClock clock;
    runtime::Runtime rt;
    CommandSink sink{rt.executor()};
};

TEST_F(Wizard, LoadedRecordsAreDecidedAtOnce) {
    load(true, true, false);
    ASSERT_TRUE(start().blocking_join().ok());
    sink.wait_applied(1);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"app.wizard_dialog.open"}));
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "Detected missing wizard step, opening wizard dialog"));

    load(true, true, true);
    ASSERT_TRUE(start().blocking_join().ok());
    EXPECT_EQ(sink.commands().size(), 1u);
}

TEST_F(Wizard, RecordsLoadedLaterAreSeenAtTheNextPoll) {
    auto running = start();
    for (int i = 0; i < 20; ++i) {
        wait_asleep();
        clock.advance(std::chrono::milliseconds(100));
    }
    // Loaded while the actor sleeps: its next poll decides.
    wait_asleep();
    load(true, true, false);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(running.blocking_join().ok());
    sink.wait_applied(1);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"app.wizard_dialog.open"}));
}

TEST_F(Wizard, OneRecordMissingAfterFiveSecondsIsAnError) {
    load(true, false, false);
    auto running = start();
    for (int i = 0; i < 50; ++i) {
        wait_asleep();
        clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(running.blocking_join().ok());
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "Failed to initialize wizard actor: Unable to wait for condition, "
                                 "timed out"));
    EXPECT_TRUE(sink.commands().empty());
}

}  // namespace
}  // namespace velmora::wizard_actor
