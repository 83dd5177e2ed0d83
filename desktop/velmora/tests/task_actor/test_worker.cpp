// A task-worker service program for the task actor's tests: `<program> service --service
// task_worker --ipc ADDRESS`, the real service loop over the tests' own kinds.

#include <cstdio>
#include <string_view>

#include "process/service/relay.hpp"
#include "service/services/task_worker.hpp"
#include "service/types.hpp"
#include "test_kinds.hpp"
#include "velmora/ipc/client.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/runtime.hpp"

namespace {

using namespace velmora;
using runtime::Task;

service::MessageSink<task::TaskWorkerServiceMessage> sink_of(const ipc::IpcClientSender& sender) {
    return [&sender](task::TaskWorkerServiceMessage message) -> Task<Status> {
        auto text = task::service_message_text(message);
        if (!text.ok()) co_return std::move(text).error();
        co_return co_await ipc::send_ipc_client_message(
            sender, ipc::IpcServiceFrame::payload(std::move(*text)));
    };
}

Task<Status> serve(ipc::IpcPort port) {
    const std::uint32_t id = port.id;
    auto connected = co_await ipc::connect_ipc_client(std::move(port), std::chrono::seconds(1));
    if (!connected.ok()) co_return std::move(connected).error();
    ipc::IpcClient client = std::move(*connected);
    Status registered = co_await ipc::send_ipc_client_message(
        client.sender, ipc::IpcServiceFrame::register_channel(id));
    if (!registered.ok()) co_return registered;
    auto first = co_await client.incoming.recv();
    if (!first || first->kind() != ipc::IpcMainFrame::Kind::Args) co_return Err("no arguments");
    runtime::CancellationToken termination;
    auto queue =
        runtime::channel<task::TaskWorkerMainMessage>(process::service_role::kHandlerQueueCapacity);
    runtime::spawn(process::service_role::forward_incoming_messages<task::TaskWorkerMainMessage>(
        std::move(client.incoming), std::move(queue.sender), termination));
    Status ready =
        co_await ipc::send_ipc_client_message(client.sender, ipc::IpcServiceFrame::ready());
    if (!ready.ok()) co_return ready;
    co_return co_await service::run_task_worker_service(task_actor::testing::test_executor_table(),
                                                        std::move(queue.receiver),
                                                        sink_of(client.sender), termination);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view address;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--ipc") address = argv[i + 1];
    }
    auto port = ipc::parse_ipc_port(address);
    if (!port.ok()) {
        std::fprintf(stderr, "%s\n", port.error().message().c_str());
        return 101;
    }
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    Status outcome = rt.block_on(serve(*port));
    return outcome.ok() ? 0 : 1;
}
