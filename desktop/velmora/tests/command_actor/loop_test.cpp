// The loop and the store step: analytics, timing, handled commands, failures, history order.

#include "support.hpp"

#include "reporting/reporting.hpp"
#include "velmora/store/command_tag.hpp"

namespace velmora::command_actor {
namespace {

using namespace std::chrono_literals;
using testing::command;
using testing::Fixture;

TEST(CommandAnalytics, EventTable) {
    struct Case {
        std::string json;
        std::optional<std::string_view> event;
    };
    const Case cases[] = {
        {R"({"kind":"request.project.export_video"})", "project.export_video.requested"},
        {R"({"kind":"request.project.export_timeline_dialog.open"})",
         "project.export_timeline.dialog.open"},
        {R"({"kind":"request.project.export_recordings_dialog.open"})",
         "project.export_recordings.dialog.open"},
        {R"({"kind":"feedback_reporting.dialog.open"})", "feedback.dialog.open"},
        {R"({"kind":"request.feedback_reporting.send"})", "feedback.send.requested"},
        {R"({"kind":"feedback_reporting.status.update","status":{"kind":"Success"}})",
         "feedback.send.succeeded"},
        {R"({"kind":"feedback_reporting.status.update","status":{"kind":"Failure","error":"x"}})",
         "feedback.send.failed"},
        {R"({"kind":"feedback_reporting.status.update","status":{"kind":"Pending","progress":0.6}})",
         std::nullopt},
        {R"({"kind":"feedback_reporting.status.update"})", std::nullopt},
        {R"({"kind":"request.undo"})", std::nullopt},
    };
    for (const Case& c : cases) {
        store::GenericCommand cmd = command(R"({"kind":)" + c.json + "}");
        EXPECT_EQ(command_analytics_event(cmd.kind), c.event) << c.json;
    }
}

TEST(CommandLoop, SlowHandlerWarningStartsAboveTenMilliseconds) {
    EXPECT_EQ(slow_handler_warning("request.undo", 10ms, false), "");
    EXPECT_EQ(slow_handler_warning("request.undo", 10ms + 1us, false),
              "Effect handler for command 'request.undo' took 10ms to complete");
    EXPECT_EQ(slow_handler_warning("settings.update", 1s + 5ms, true),
              "Effect handler (post-store) for command 'settings.update' took 1005ms to complete");
}

TEST(CommandLoop, HistoryBeforePatchAndHandledCommandsNeverReachTheStore) {
    Fixture f;
    store::StoreUpdateReceiver updates = f.manager->subscribe_store_updates();
    ASSERT_TRUE(
        f.rt.block_on(handle_command(*f.manager, f.ctx, testing::create_project("p"))).ok());
    // The first project command creates an empty history; with an interaction it is recorded.
    ASSERT_TRUE(
        f.rt
            .block_on(handle_command(
                *f.manager, f.ctx,
                command(
                    R"({"kind":{"kind":"project.active_edit_panel.update"},"scope":{"kind":"Project","project_id":"p"},"interaction":1})")))
            .ok());
    std::vector<std::string> kinds;
    while (auto u = updates.try_recv()) {
        if (auto* v = std::get_if<store::StoreUpdate>(&*u)) {
            kinds.push_back(v->is_patch() ? "patch"
                                          : "history " + std::to_string(v->as_history().undo));
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"patch", "history 1", "patch"}));

    // Taken over by the pre-store handler: no store step at all.
    ASSERT_TRUE(
        f.rt
            .block_on(handle_command(
                *f.manager, f.ctx,
                command(
                    R"({"kind":{"kind":"request.redo"},"scope":{"kind":"Project","project_id":"p"}})")))
            .ok());
    f.settle();
    EXPECT_FALSE(updates.try_recv().has_value());
}

TEST(CommandLoop, FailuresCostOneCommandAndNotificationScopeIsNoProject) {
    Fixture f;
    log::LogCapture logs;
    store::StoreUpdateReceiver updates = f.manager->subscribe_store_updates();
    Status failed = f.rt.block_on(handle_command(
        *f.manager, f.ctx, command(R"({"kind":{"kind":"request.undo"},"scope":{"kind":"App"}})")));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "No project scope in undo command");
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Failed to handle command: No project scope in undo command"));

    // A failing command still sends its analytics event first, and its error is reported.
    std::vector<std::string> events;
    std::vector<std::string> reports;
    auto previous_analytics = reporting::set_analytics_sink(
        [&](const std::string& event, const reporting::EventProperties&) {
            events.push_back(event);
        });
    auto previous_reports =
        reporting::set_report_sink([&](const Error& e) { reports.push_back(e.chain_text()); });
    Status export_failed = f.rt.block_on(handle_command(
        *f.manager, f.ctx,
        command(R"({"kind":{"kind":"request.project.export_video"},"scope":{"kind":"App"}})")));
    reporting::set_analytics_sink(std::move(previous_analytics));
    reporting::set_report_sink(std::move(previous_reports));
    ASSERT_FALSE(export_failed.ok());
    EXPECT_EQ(events, (std::vector<std::string>{"project.export_video.requested"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("error while handling command", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("Invalid scope for project export video command, expected Project "
                              "scope"),
              std::string::npos)
        << reports[0];
    EXPECT_TRUE(
        f.rt.block_on(handle_command(*f.manager, f.ctx, testing::create_project("p"))).ok());
    // A notification command with an interaction leaves no history behind.
    (void)f.rt.block_on(handle_command(
        *f.manager, f.ctx,
        command(
            R"({"kind":{"kind":"notification.delete"},"scope":{"kind":"Notification","notification_id":"n"},"interaction":3})")));
    while (auto u = updates.try_recv()) {
        if (auto* v = std::get_if<store::StoreUpdate>(&*u)) EXPECT_TRUE(v->is_patch());
    }
}

TEST(CommandLoop, RunsUntilStopOrTheLastSenderIsGone) {
    Fixture f;
    log::LogCapture logs;
    // Stop: the loop ends and marks itself stopped.
    {
        auto queue = runtime::channel<store::GenericCommand>(8);
        main_runtime::ShutdownSignal shutdown;
        auto join =
            f.rt.spawn(run_command_actor(std::move(queue.receiver), f.manager, f.ctx, shutdown));
        ASSERT_TRUE(queue.sender.send(testing::create_project("p")).wait().ok());
        shutdown.request_shutdown();
        shutdown.stopped_token().wait();
        EXPECT_FALSE(logs.contains(log::Level::Error, "External command channel closed"));
    }
    // Every sender gone: logged, then stopped.
    {
        auto queue = runtime::channel<store::GenericCommand>(8);
        main_runtime::ShutdownSignal shutdown;
        auto join =
            f.rt.spawn(run_command_actor(std::move(queue.receiver), f.manager, f.ctx, shutdown));
        queue.sender.reset();
        shutdown.stopped_token().wait();
        EXPECT_TRUE(logs.contains(log::Level::Error, "External command channel closed"));
    }
}

TEST(CommandLoop, ShutdownDuringAStoreStepFinishesTheCommand) {
    Fixture f;
    store::StoreUpdateReceiver updates = f.manager->subscribe_store_updates();
    auto queue = runtime::channel<store::GenericCommand>(8);
    main_runtime::ShutdownSignal shutdown;
    // Hold the store's write lock so that the store step waits inside the command.
    auto guard = f.rt.block_on(
        [](store::StoreView view) -> runtime::Task<runtime::WriteGuard<store::Store>> {
            co_return co_await view.lock().write();
        }(f.manager->clone_store_view()));
    auto join =
        f.rt.spawn(run_command_actor(std::move(queue.receiver), f.manager, f.ctx, shutdown));
    ASSERT_TRUE(queue.sender.send(testing::create_project("p")).wait().ok());
    std::this_thread::sleep_for(50ms);
    shutdown.request_shutdown();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(shutdown.is_stopped());
    { auto release = std::move(guard); }
    shutdown.stopped_token().wait();
    auto u = updates.try_recv();
    ASSERT_TRUE(u.has_value());
    EXPECT_TRUE(std::get<store::StoreUpdate>(*u).is_patch());
}

}  // namespace
}  // namespace velmora::command_actor
