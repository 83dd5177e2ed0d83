// One request through the whole main-process path: built by the task actor, run through the
// manager and the scoped worker executor by one warm task-worker process (`velmora service`),
// answered as a typed result. 1,000 `read_disk_stats` requests per iteration. The baseline does
// 1,000 round trips of the same request and result texts over a socketpair to a forked echo
// process: the cost of crossing the process boundary and nothing else.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "process/main/runtime/actors/task/task_actor.hpp"
#include "support/quiet.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/protocol.hpp"

using namespace velmora;

namespace {

constexpr int kRequests = 1000;

runtime::Task<bool> run_one(task_actor::TaskActorHandle actor) {
    task::ReadDiskStatsTaskArgs args;
    args.paths.push_back("/");
    auto creating = actor.create_task_request(std::move(args), task::TaskPriority::Low);
    auto request = co_await std::move(creating);
    if (!request.ok()) co_return false;
    auto running = actor.run_task<task::ReadDiskStatsTaskArgs>(*request);
    auto result = co_await std::move(running);
    co_return result.ok();
}

runtime::Task<bool> run_many(task_actor::TaskActorHandle actor) {
    for (int i = 0; i < kRequests; ++i) {
        auto one = run_one(actor);
        if (!co_await std::move(one)) co_return false;
    }
    co_return true;
}

void task_roundtrip_actor(benchmark::State& state) {
    char dir[] = "/tmp/vbench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    service::set_service_executable(VELMORA_BINARY);
    bench::Quiet quiet;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
        auto actor = rt.block_on(
            [](std::string socket) -> runtime::Task<std::optional<task_actor::TaskActorHandle>> {
                auto manager =
                    co_await ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(socket));
                if (!manager.ok()) co_return std::nullopt;
                auto actor = task_actor::create_task_actor(
                    {*manager, nullptr, runtime::channel<store::GenericCommand>(4096).sender},
                    tasks::executor_table());
                if (!actor.ok()) co_return std::nullopt;
                co_return std::move(*actor);
            }(std::string(dir) + "/main.sock"));
        if (!actor || !rt.block_on(run_one(*actor))) std::abort();  // the warm worker
        for (auto _ : state) {
            if (!rt.block_on(run_many(*actor))) std::abort();
        }
    }
    std::filesystem::remove_all(dir);
}

// Length-prefixed texts both ways.
bool send_text(int fd, const std::string& text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    return ::write(fd, &n, 4) == 4 && ::write(fd, text.data(), n) == static_cast<ssize_t>(n);
}
bool recv_text(int fd, std::string& text) {
    std::uint32_t n = 0;
    if (::read(fd, &n, 4) != 4) return false;
    text.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, text.data() + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void task_roundtrip_baseline_socketpair(benchmark::State& state) {
    auto args = task::make_args(task::ReadDiskStatsTaskArgs{{"/"}});
    auto hash = task::compute_request_hash("read_disk_stats", *args);
    auto request = std::make_shared<task::TaskRequest>(task::TaskRequest{
        1, "read_disk_stats", std::move(args), *hash, task::TaskPriority::Low, false, 4});
    const std::string request_text =
        *task::main_message_text(task::TaskWorkerMainMessage::request(request));
    task::TaskWorkerServiceMessage reply{task::TaskResultMessage{
        1, task::make_result(task::ReadDiskStatsTaskResult{{task::DiskStatsEntry{"/", 1, 1}}})}};
    const std::string result_text = *task::service_message_text(reply);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text;
        while (recv_text(fds[1], text) && send_text(fds[1], result_text)) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            if (!send_text(fds[0], request_text) || !recv_text(fds[0], text)) std::abort();
        }
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

BENCHMARK(task_roundtrip_actor)->Name("task_roundtrip/actor")->Unit(benchmark::kMillisecond);
BENCHMARK(task_roundtrip_baseline_socketpair)
    ->Name("task_roundtrip/baseline_socketpair")
    ->Unit(benchmark::kMillisecond);
