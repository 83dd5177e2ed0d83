#include "process/service/runner.hpp"

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "process/fatal.hpp"
#include "process/service/handler.hpp"
#include "process/service/relay.hpp"
#include "reporting/reporting.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/thread.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::process {

namespace {

using namespace std::chrono_literals;
using service_role::kServiceTarget;

// None until the service has ended; then whether it succeeded.
using OutcomeSlot = runtime::Mutex<std::optional<bool>>;

constexpr auto kDrainAfterSuccess = 300ms;
constexpr auto kDrainAfterFailure = 1500ms;
constexpr auto kMainThreadPoll = 500ms;

runtime::Task<void> run_service_with_report(std::string service, ipc::IpcPort port,
                                            OutcomeSlot& outcome) {
    auto slot = co_await outcome.lock();
    Status result = co_await service_role::run_service_handler(std::move(port), service);
    if (!result.ok()) {
        const std::string message = result.error().message();
        log::error(kServiceTarget, "Service '{}' failed with error: {}", service, message);
        reporting::report_error(result.error());
        reporting::send_analytics_event("service.failed",
                                        {{"service_name", service}, {"error", message}});
        *slot = false;
    } else {
        *slot = true;
    }
    log::debug(kServiceTarget,
               "-> Waiting a bit to allow service outgoing messages to be delivered...");
    // The client's writer meanwhile writes the last messages still queued.
    co_await runtime::sleep(result.ok() ? kDrainAfterSuccess : kDrainAfterFailure);
}

}  // namespace

bool run_service_process(const std::string& service, const std::string& ipc, bool enable_gpu) {
    (void)enable_gpu;  // accepted; no service acts on it here
    // The normal way a service learns that the main process is gone is the end of its
    // connection; a service that never reads its connection still dies with its parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    std::unique_ptr<runtime::Runtime> rt;
    try {
        runtime::RuntimeOptions options;
        options.current_thread = service != "local_capture";
        rt = std::make_unique<runtime::Runtime>(options);
    } catch (const std::exception& e) {
        fatal_startup_failure(Error("Failed to create runtime", Error(e.what())));
    }
    auto port = ipc::parse_ipc_port(ipc);
    if (!port.ok()) fatal_startup_failure(Error("Failed to create IPC port", port.error()));

    runtime::CancellationToken finished;
    OutcomeSlot outcome;
    std::atomic<bool> thread_ended{false};
    std::optional<Error> stop;  // a fatal stop on the runtime thread
    std::thread thread;
    try {
        thread = runtime::spawn_thread("runtime", [&, rt = std::move(rt)]() mutable {
            try {
                rt->block_on(run_service_with_report(service, *port, outcome));
                finished.cancel();
            } catch (const service_role::FatalStop& fatal) {
                stop = fatal.error;
            } catch (const std::exception& e) {
                stop = Error(e.what());
            } catch (...) {
                stop = Error("unknown failure");
            }
            rt.reset();
            thread_ended.store(true);
        });
    } catch (const std::exception& e) {
        fatal_startup_failure(Error("Failed to spawn runtime thread", Error(e.what())));
    }

    if (service == "source_detect" || service == "local_capture") {
        while (!finished.is_cancelled() && !thread_ended.load()) {
            std::this_thread::sleep_for(kMainThreadPoll);
        }
    }
    thread.join();
    if (stop) fatal_startup_failure(Error("Failed to join runtime thread", *stop));
    auto slot = outcome.blocking_lock();
    return slot->value_or(false);
}

}  // namespace velmora::process
