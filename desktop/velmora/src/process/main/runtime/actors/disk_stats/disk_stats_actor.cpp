// The disk statistics actor's loop and one refresh.

#include <pwd.h>
#include <unistd.h>

#include <cmath>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/disk_stats/handle.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::disk_stats_actor {
namespace {

using runtime::Task;

constexpr std::string_view kTarget = "velmora::process::main::runtime::actors::disk_stats";

Task<Status> refresh_disk_stats(const DiskStatsReader& reader,
                                const runtime::Sender<store::GenericCommand>& commands,
                                const std::string& path) {
    task::ReadDiskStatsTaskArgs args;
    args.paths.push_back(path);
    auto reading = reader(std::move(args));
    Result<task::ReadDiskStatsTaskResult> result = co_await std::move(reading);
    if (!result.ok()) co_return std::move(result).error();
    if (result->entries.empty()) {
        log::warn(kTarget, "No disk stats entries returned from ReadDiskStatsTask");
        co_return ok();
    }
    store::DiskStats stats = disk_stats_from_entry(result->entries.front());
    log::info(kTarget, "Disk stats updated - Total: {:.2f} GB, Free: {:.2f} GB",
              stats.main_volume_total_space_gigabytes, stats.main_volume_free_space_gigabytes);
    store::GenericCommand command{
        store::CommandKind::make_disk_stats_update({std::move(stats)}), {}, {}, {}, {}};
    auto sending = commands.send(std::move(command));
    co_return co_await std::move(sending);
}

Task<void> run_disk_stats_actor(runtime::Receiver<DiskStatsRequest> requests,
                                DiskStatsReader reader,
                                runtime::Sender<store::GenericCommand> commands,
                                DiskStatsActorOptions options) {
    auto fail = [](const Error& error) {
        log::error(kTarget, "Failed to initialize disk stats actor: {}", error.full_text());
        reporting::report_error_with_message(error, "Failed to initialize disk stats actor");
    };
    auto delay = runtime::sleep(kDiskStatsStartDelay, *options.clock);
    co_await std::move(delay);
    auto first = refresh_disk_stats(reader, commands, options.path);
    Status refreshed = co_await std::move(first);
    if (!refreshed.ok()) co_return fail(refreshed.error());
    runtime::Interval ticks(kDiskStatsInterval, *options.clock);
    for (;;) {
        auto next = co_await runtime::select(requests.on_recv(), ticks.on_tick());
        if (next.index() == 0 && !std::get<0>(next)) co_return;
        auto refreshing = refresh_disk_stats(reader, commands, options.path);
        refreshed = co_await std::move(refreshing);
        if (!refreshed.ok()) co_return fail(refreshed.error());
    }
}

}  // namespace

std::string main_volume_path() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

DiskStatsReader task_disk_stats_reader(task_actor::TaskActorHandle tasks) {
    return
        [tasks](task::ReadDiskStatsTaskArgs args) -> Task<Result<task::ReadDiskStatsTaskResult>> {
            auto creating = tasks.create_task_request(std::move(args), task::TaskPriority::Low);
            Result<task::TaskRequestPtr> request = co_await std::move(creating);
            if (!request.ok()) co_return std::move(request).error();
            auto running = tasks.run_task<task::ReadDiskStatsTaskArgs>(std::move(*request));
            auto result = co_await std::move(running);
            if (!result.ok()) co_return result.failure().to_error();
            co_return task::ReadDiskStatsTaskResult(**result);
        };
}

store::DiskStats disk_stats_from_entry(const task::DiskStatsEntry& entry) {
    const double scale = std::ldexp(1.0, -30);
    return store::make_disk_stats(static_cast<double>(entry.total_bytes) * scale,
                                  static_cast<double>(entry.free_bytes) * scale);
}

DiskStatsActorHandle create_disk_stats_actor(runtime::Executor executor, DiskStatsReader reader,
                                             runtime::Sender<store::GenericCommand> commands,
                                             DiskStatsActorOptions options) {
    return DiskStatsActorHandle(main_runtime::start_actor<DiskStatsRequest>(
        executor, kDiskStatsRequestCapacity,
        [reader = std::move(reader), commands = std::move(commands),
         options = std::move(options)](auto requests) mutable {
            return run_disk_stats_actor(std::move(requests), std::move(reader), std::move(commands),
                                        std::move(options));
        }));
}

}  // namespace velmora::disk_stats_actor
