#include "service/handle.hpp"

#include <mutex>
#include <vector>

#include "velmora/ipc/port.hpp"

namespace velmora::service {

namespace {

std::mutex executable_mutex;
std::optional<std::filesystem::path> executable_override;

Result<std::filesystem::path> service_executable() {
    {
        std::lock_guard lock(executable_mutex);
        if (executable_override) return *executable_override;
    }
    return current_executable();
}

}  // namespace

std::string HandleShared::prefix() const {
    return "service_handle: [name=" + name + ", pid=" + std::to_string(pid);
}

void set_service_executable(std::filesystem::path executable) {
    std::lock_guard lock(executable_mutex);
    executable_override = std::move(executable);
}

runtime::Task<Result<StartedService>> start_service_process(ipc::IpcManager manager,
                                                            std::string_view name,
                                                            bool enable_gpu) {
    auto channel = co_await ipc::open_ipc_channel(manager);
    if (!channel.ok()) co_return std::move(channel).error();
    const std::uint32_t id = channel->id;
    auto executable = service_executable();
    if (!executable.ok()) {
        ipc::release_ipc_channel(manager, id);
        co_return std::move(executable).error();
    }
    log::info(kHandleTarget, "Spawning service '{}' with IPC channel {}", name, id);
    std::vector<std::string> arguments{"service", "--service", std::string(name), "--ipc",
                                       ipc::format_ipc_port({manager.name(), id})};
    if (enable_gpu) arguments.emplace_back("--enable-gpu");
    auto process = ServiceProcess::spawn(*executable, arguments);
    if (!process.ok()) {
        ipc::release_ipc_channel(manager, id);
        co_return std::move(process).error();
    }
    Status bound = ipc::bind_ipc_channel_pid(manager, id, process->pid());
    if (!bound.ok()) co_return std::move(bound).error();  // the process object kills the child
    co_return StartedService{std::move(*process), std::move(*channel)};
}

runtime::Task<void> terminate_service(std::shared_ptr<HandleShared> shared,
                                      runtime::Sender<ipc::IpcMainFrame> channel,
                                      runtime::CancellationToken kill,
                                      std::chrono::steady_clock::duration timeout) {
    std::string prefix;
    {
        auto guard = co_await shared->lock.lock();
        shared->termination_requested = true;
        prefix = shared->prefix();
    }
    auto exit_frame = ipc::IpcMainFrame::exit();
    Status sent = co_await ipc::send_ipc_channel_message(channel, std::move(exit_frame));
    if (!sent.ok()) {
        log::error(kHandleTarget, "{}] failed to send Exit message to service: {}", prefix,
                   sent.error().message());
    }
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < timeout) {
        co_await runtime::sleep(kTerminationPoll);
        auto guard = co_await shared->lock.lock();
        if (shared->state.is_exited()) co_return;
    }
    log::error(kHandleTarget, "{}] service didn't terminate in time, killing it forcefully",
               prefix);
    kill.cancel();
}

namespace detail {

void log_pump(log::Level level, const HandleShared& shared, std::string_view text) {
    if (!log::level_enabled(level)) return;
    log::write(level, kHandleTarget, shared.prefix() + std::string(text));
}

void kill_on_timeout(ServiceProcess& process, const HandleShared& shared) {
    log_pump(log::Level::Warn, shared, "] termination timed out");
    Status killed = process.kill();
    if (!killed.ok()) {
        log_pump(log::Level::Error, shared,
                 "] failed to kill service: " + killed.error().message());
    }
}

runtime::Task<void> finish_pump(ServiceProcess process, runtime::OneshotReceiver<Status> end,
                                bool ended, runtime::CancellationToken kill, bool killed,
                                std::shared_ptr<HandleShared> shared) {
    // A service that closed its channel but never exits is still killed at the deadline.
    while (!ended) {
        if (killed) {
            (void)co_await end.recv();
            break;
        }
        auto next = co_await runtime::select(end.on_recv(), kill.on_cancelled());
        if (next.index() == 0) break;
        kill_on_timeout(process, *shared);
        killed = true;
    }
    auto status = process.wait();
    if (!status.ok()) {
        log_pump(log::Level::Error, *shared, "] " + status.error().message());
        co_return;
    }
    if (!status->success()) {
        log_pump(log::Level::Error, *shared, "] service exited with status: " + status->text());
    }
    auto guard = co_await shared->lock.lock();
    shared->set_state(ServiceState::exited(status->success(), shared->termination_requested));
}

}  // namespace detail

}  // namespace velmora::service
