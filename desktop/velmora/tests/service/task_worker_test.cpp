// The real `task_worker` service behind a service handle.

#include "velmora/task/protocol.hpp"

#include "support.hpp"

using namespace velmora;
using namespace velmora::service;
using namespace velmora::service::testing;

namespace {

using Worker = ServiceHandle<TaskWorkerDefinition>;

class TaskWorkerServiceTest : public ServiceTest {};

// A disk-statistics request for "/" comes back as one result with one entry; dropping the
// handle ends the service cleanly.
TEST_F(TaskWorkerServiceTest, AnswersADiskStatisticsRequest) {
    set_service_executable(velmora_binary());
    with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
        auto spawned = co_await Worker::spawn(manager, {});
        EXPECT_TRUE(spawned.ok());
        if (!spawned.ok()) co_return;
        auto handle = std::make_unique<Worker>(std::move(*spawned));
        auto messages = co_await handle->take_receiver();
        EXPECT_TRUE(messages.ok());
        if (!messages.ok()) co_return;

        auto request = std::make_shared<task::TaskRequest>();
        request->id = 1;
        request->kind = "read_disk_stats";
        request->args = task::make_args(task::ReadDiskStatsTaskArgs{{"/"}});
        request->hash = *task::compute_request_hash(request->kind, *request->args);
        request->priority = task::TaskPriority::Low;
        EXPECT_TRUE((co_await handle->send(task::TaskWorkerMainMessage::request(request))).ok());

        auto answer = co_await messages->recv();
        EXPECT_TRUE(answer.has_value());
        if (!answer) co_return;
        const auto* result = std::get_if<task::TaskResultMessage>(&answer->value);
        EXPECT_TRUE(result && result->request_id == 1);
        if (!result) co_return;
        const auto* ok = std::get_if<task::TaskResultPtr>(&result->result);
        EXPECT_TRUE(ok && (*ok)->type_tag() == "DiskStats");
        if (!ok) co_return;
        const auto* stats = (*ok)->as<task::ReadDiskStatsTaskResult>();
        EXPECT_TRUE(stats && stats->entries.size() == 1 && stats->entries[0].path == "/" &&
                    stats->entries[0].total_bytes >= stats->entries[0].free_bytes);

        auto state = handle->watch_state();
        handle.reset();
        EXPECT_EQ(co_await wait_exited(state), ServiceState::exited(true, true));
    });
}

}  // namespace
