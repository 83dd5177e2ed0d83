// Starting a service: from `spawn` of a service handle to the service's `Ready` (the audio-output
// detect service on no devices: process start, logging, connection, registration, arguments).
// The baseline starts the same executable for its shortest role (`velmora dump-build-info`) with
// posix_spawn and waits for its end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "service/handle.hpp"
#include "service/types.hpp"
#include "support/quiet.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/runtime.hpp"

extern char** environ;

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Waits until the service has left `Starting` or, with `exited`, until it has ended.
runtime::Task<void> until_state(runtime::WatchReceiver<service::ServiceState> state, bool exited) {
    for (;;) {
        const service::ServiceState now = state.borrow_and_update();
        if (exited ? now.is_exited() : now.kind != service::ServiceState::Kind::Starting) break;
        Status changed = co_await state.changed();
        if (!changed.ok()) break;
    }
}

void handle_ready(benchmark::State& state) {
    char dir[] = "/tmp/vbench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    ::unsetenv("VELMORA_SYNTHETIC_DEVICES");
    service::set_service_executable(VELMORA_BINARY);
    bench::Quiet quiet;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
        rt.block_on([](benchmark::State& state, std::string socket) -> runtime::Task<void> {
            using Handle = service::ServiceHandle<service::AudioOutputDetectDefinition>;
            auto manager = co_await ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(socket));
            if (!manager.ok()) std::abort();
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                auto handle = co_await Handle::spawn(*manager, {});
                if (!handle.ok()) std::abort();
                co_await until_state(handle->watch_state(), false);
                state.SetIterationTime(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
                auto ended = handle->watch_state();
                co_await handle->terminate(3s);
                co_await until_state(std::move(ended), true);
            }
        }(state, std::string(dir) + "/main.sock"));
    }
    std::filesystem::remove_all(dir);
}

void baseline_spawn_wait(benchmark::State& state) {
    bench::Quiet quiet;
    std::string program = VELMORA_BINARY;
    std::string role = "dump-build-info";
    char* argv[] = {program.data(), role.data(), nullptr};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) std::abort();
        int status;
        ::waitpid(pid, &status, 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(handle_ready)->Name("service_spawn/handle_ready")->UseManualTime()->Iterations(40);
BENCHMARK(baseline_spawn_wait)
    ->Name("service_spawn/baseline_spawn_wait")
    ->UseManualTime()
    ->Iterations(40);
