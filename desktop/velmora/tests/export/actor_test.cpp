#include <gtest/gtest.h>

#include "../task_backend.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/task/model.hpp"

namespace velmora::export_actor {
namespace {

using notification_actor::NewNotification;
using notification_actor::NotificationChange;
using tasks::export_test::rt;
using Op = notification_actor::Change<double>::Op;

using FakeBackend = test_support::ScriptedTaskBackend;

class FakeNotifications final : public ExportNotifications {
public:
    runtime::Task<Result<std::string>> create_notification(NewNotification n) override {
        std::lock_guard lock(mutex);
        created.push_back(std::move(n));
        co_return "n" + std::to_string(created.size());
    }
    runtime::Task<Status> update_notification(std::string id, NotificationChange c) override {
        std::lock_guard lock(mutex);
        changes.emplace_back(std::move(id), std::move(c));
        co_return Status{};
    }
    std::vector<std::pair<std::string, NotificationChange>> changes_of(const std::string& id) {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::string, NotificationChange>> out;
        for (const auto& c : changes)
            if (c.first == id) out.push_back(c);
        return out;
    }
    // Waits for a final change (one that sets the kind) of `id`.
    NotificationChange wait_final(const std::string& id) {
        for (int i = 0; i < 500; ++i) {
            for (const auto& c : changes_of(id))
                if (c.second.kind) return c.second;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no final change of " << id;
        return {};
    }
    std::mutex mutex;
    std::vector<NewNotification> created;
    std::vector<std::pair<std::string, NotificationChange>> changes;
};

class ExportActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        notifications = std::make_shared<FakeNotifications>();
        auto commands = runtime::channel<store::GenericCommand>(256);
        command_rx = std::move(commands.receiver);
        handle =
            rt().block_on([](ExportActorTest* self, runtime::Sender<store::GenericCommand> commands)
                              -> runtime::Task<ExportActorHandle> {
                auto tasks = task_actor::create_task_actor_over(
                    [self](task_actor::TaskUpdateSender updates) {
                        self->backend = std::make_shared<FakeBackend>(std::move(updates));
                        return std::shared_ptr<task::TaskBackend>(self->backend);
                    },
                    std::move(commands));
                co_return create_export_actor(runtime::Executor::current(),
                                              {tasks, self->notifications,
                                               [self](const std::string& event) {
                                                   std::lock_guard lock(self->notifications->mutex);
                                                   self->events.push_back(event);
                                               },
                                               &self->clock});
            }(this, std::move(commands.sender)));
    }

    Status start_video() {
        task::ExportVideoTaskArgs unused;
        return rt().block_on(handle->start_video_export(
            {project(), "/out/v.mp4", store::VideoEncoderKind::Hardware, 1.0, 30, {}}));
    }
    static store::Project project() {
        store::Project p;
        p.id = "p";
        p.name = "Demo";
        return p;
    }
    // The request id the Cancel action of notification `n` (from 0) carries.
    task::TaskRequestId cancel_id(std::size_t n) {
        std::lock_guard lock(notifications->mutex);
        const auto& kind = (*notifications->created.at(n).actions.at(0).command)->kind;
        if (kind.is_request_project_export_video_cancel())
            return kind.as_request_project_export_video_cancel().task_id;
        if (kind.is_request_project_export_timeline_cancel())
            return kind.as_request_project_export_timeline_cancel().task_id;
        return kind.as_request_project_export_recordings_cancel().task_id;
    }
    std::vector<std::string> events_now() {
        std::lock_guard lock(notifications->mutex);
        return events;
    }

    runtime::TestClock clock;
    std::shared_ptr<FakeNotifications> notifications;
    std::shared_ptr<FakeBackend> backend;
    runtime::Receiver<store::GenericCommand> command_rx;
    std::optional<ExportActorHandle> handle;
    std::vector<std::string> events;
};

task::TaskUpdatePtr video_update(double time, double total) {
    return task::make_update(task::ExportVideoTaskUpdate::make_progress({time, total}));
}

TEST_F(ExportActorTest, VideoExportFollowsProgressAndEndsInSuccess) {
    log::LogCapture logs;
    ASSERT_TRUE(start_video().ok());
    ASSERT_EQ(notifications->created.size(), 1u);
    const NewNotification& made = notifications->created[0];
    EXPECT_EQ(made.title, "Exporting video...");
    EXPECT_EQ(made.progress, 0.0);
    EXPECT_EQ(made.kind, store::NotificationKind::Info);
    EXPECT_EQ(made.foreground, true);
    EXPECT_EQ(made.closeable, true);
    ASSERT_EQ(made.actions.size(), 1u);
    EXPECT_EQ(made.actions[0].label, "Cancel");
    const task::TaskRequestId id = cancel_id(0);
    auto request = backend->wait_run(id);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, "export_video");
    EXPECT_EQ(request->priority, task::TaskPriority::High);
    EXPECT_EQ(request->max_concurrency, 4u);
    EXPECT_FALSE(request->poisonous);

    backend->update(id, video_update(0.0, 10.0));  // progress 0, no text
    backend->update(id, video_update(5.0, 0.0));   // skipped
    clock.advance(std::chrono::seconds(30));
    backend->update(id, video_update(5.0, 10.0));   // half after 30 s
    backend->update(id, video_update(12.0, 10.0));  // above 1, unclamped
    backend->finish(id, task::make_result(task::ExportVideoTaskResult{}));
    const NotificationChange final = notifications->wait_final("n1");

    const auto changes = notifications->changes_of("n1");
    ASSERT_EQ(changes.size(), 4u);  // three progress changes, then the final one
    EXPECT_EQ(changes[0].second.progress.value, 0.0);
    EXPECT_EQ(changes[0].second.description.op, notification_actor::Change<std::string>::Op::Keep);
    EXPECT_EQ(changes[1].second.progress.value, 0.5);
    EXPECT_EQ(changes[1].second.description.value, "Less than a minute left (50%)");
    EXPECT_EQ(changes[2].second.progress.value, 1.2);
    EXPECT_EQ(changes[2].second.description.op, notification_actor::Change<std::string>::Op::Keep);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Received invalid total time for export video task update"));

    EXPECT_EQ(final.title, "Export complete");
    EXPECT_EQ(final.kind, store::NotificationKind::Success);
    EXPECT_EQ(final.progress.op, Op::Clear);
    EXPECT_EQ(final.description.op, notification_actor::Change<std::string>::Op::Clear);
    ASSERT_TRUE(final.actions && final.actions->size() == 1);
    const auto& open = (*final.actions)[0];
    EXPECT_EQ(open.label, "Open in Explorer");
    EXPECT_EQ(open.delete_, true);
    ASSERT_TRUE((*open.command)->kind.is_request_open_file_in_folder());
    EXPECT_EQ((*open.command)->kind.as_request_open_file_in_folder().path, "/out/v.mp4");
    EXPECT_EQ(events_now(), std::vector<std::string>{"project.export_video.succeeded"});

    // Cancelling a finished export: the framework knows no such run.
    Status cancelled = rt().block_on(handle->cancel_task(id));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message(), "Task not found: " + std::to_string(id));
}

TEST_F(ExportActorTest, IdenticalExportsShareOneRunAndCancelEndsBoth) {
    store::ExportRecordingsOptions options;
    auto start = [&] {
        return rt().block_on(handle->start_recordings_export(
            {project(), "/out", options, store::VideoEncoderKind::HardwareLegacy, {}}));
    };
    ASSERT_TRUE(start().ok());
    const task::TaskRequestId first = cancel_id(0);
    backend->wait_run(first);
    ASSERT_TRUE(start().ok());
    const task::TaskRequestId second = cancel_id(1);
    EXPECT_NE(first, second);

    clock.advance(std::chrono::seconds(60));
    backend->update(first,
                    task::make_update(task::ExportRecordingsTaskUpdate::make_progress({0.25})));
    // The second's own Cancel reaches no run.
    Status not_running = rt().block_on(handle->cancel_task(second));
    EXPECT_FALSE(not_running.ok());
    ASSERT_TRUE(rt().block_on(handle->cancel_task(first)).ok());

    const NotificationChange a = notifications->wait_final("n1");
    const NotificationChange b = notifications->wait_final("n2");
    EXPECT_EQ(backend->runs(), 1u);
    EXPECT_EQ(a.title, "Export cancelled");
    EXPECT_FALSE(a.actions.has_value());  // the Cancel action stays
    EXPECT_EQ(b.title, "Export failed");
    EXPECT_EQ(a.kind, store::NotificationKind::Failure);
    const auto progress = notifications->changes_of("n1");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0].second.description.value, "About 3 mins left (25%)");
    const auto events = events_now();
    EXPECT_EQ(std::count(events.begin(), events.end(), "project.export_recordings.failed"), 2);
}

TEST_F(ExportActorTest, RenderTimelineExportShowsNoProgressAndSendsNoEvents) {
    ASSERT_TRUE(
        rt().block_on(handle->start_dev_render_timeline_export({project(), "/out/rt.json", {}}))
            .ok());
    ASSERT_EQ(notifications->created.size(), 1u);
    EXPECT_EQ(notifications->created[0].title, "Exporting render timeline (dev)...");
    EXPECT_FALSE(notifications->created[0].progress.has_value());
    EXPECT_TRUE(notifications->created[0].actions.empty());
    // Its request is the only one; find its id through the backend.
    const task::TaskRequestPtr request = backend->wait_only_run();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, "dev_export_render_timeline");
    backend->finish(request->id, task::make_result(task::DevExportRenderTimelineTaskResult{}));
    const NotificationChange final = notifications->wait_final("n1");
    EXPECT_EQ(final.title, "Render timeline export complete");
    EXPECT_EQ((*(*final.actions)[0].command)->kind.as_request_open_file_in_folder().path,
              "/out/rt.json");
    EXPECT_TRUE(events_now().empty());
    EXPECT_EQ(notifications->changes_of("n1").size(), 1u);
}

TEST_F(ExportActorTest, TimelineSuccessOpensTheFolderTheTaskMade) {
    ASSERT_TRUE(rt().block_on(handle->start_timeline_export({project(), "/chosen", {}})).ok());
    const task::TaskRequestId id = cancel_id(0);
    backend->wait_run(id);
    backend->finish(id, task::make_result(task::ExportTimelineTaskResult{"/chosen/Demo_2"}));
    const NotificationChange final = notifications->wait_final("n1");
    EXPECT_EQ((*(*final.actions)[0].command)->kind.as_request_open_folder().path, "/chosen/Demo_2");
    EXPECT_EQ(events_now(), std::vector<std::string>{"project.export_timeline.succeeded"});
}

}  // namespace
}  // namespace velmora::export_actor
