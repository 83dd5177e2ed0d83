// A task-worker service program for the task actor's tests: `<program> service --service
// task_worker --ipc ADDRESS`, the real service role over the tests' own kinds.

#include <cstdio>
#include <string_view>

#include "process/service/handler.hpp"
#include "service/types.hpp"
#include "test_kinds.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/runtime.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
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
    try {
        Status outcome = rt.block_on(process::service_role::run_service_handler(
            *port, std::string(service::kTaskWorker), task_actor::testing::test_executor_table()));
        return outcome.ok() ? 0 : 1;
    } catch (const process::service_role::FatalStop& fatal) {
        std::fprintf(stderr, "%s\n", fatal.error.message().c_str());
        return 1;
    }
}
