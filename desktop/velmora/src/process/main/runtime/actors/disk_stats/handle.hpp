#pragma once
// The disk statistics actor: publishes the size and free space of the volume that holds the
// user's home directory (where "Velmora Projects" lives) as `disk_stats.update`, 4 s after
// start, at once again, then every 60 s and on each request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::disk_stats_actor {

inline constexpr std::size_t kDiskStatsRequestCapacity = 8;
inline constexpr runtime::Duration kDiskStatsStartDelay = std::chrono::seconds(4);
inline constexpr runtime::Duration kDiskStatsInterval = std::chrono::seconds(60);

struct DiskStatsRequest {};

// Runs the `read_disk_stats` task for the arguments (the program goes through the task actor).
using DiskStatsReader = std::function<runtime::Task<Result<task::ReadDiskStatsTaskResult>>(
    task::ReadDiskStatsTaskArgs)>;

class DiskStatsActorHandle {
public:
    explicit DiskStatsActorHandle(runtime::Sender<DiskStatsRequest> requests)
        : requests_(std::move(requests)) {}
    static DiskStatsActorHandle closed() {
        return DiskStatsActorHandle(actors::closed_request_sender<DiskStatsRequest>());
    }
    // An immediate refresh once the actor is idle.
    runtime::Task<Status> request_refresh() const {
        return actors::queue_request(requests_, DiskStatsRequest{});
    }
    const runtime::Sender<DiskStatsRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<DiskStatsRequest> requests_;
};

struct DiskStatsActorOptions {
    // The path measured: the home directory.
    std::string path;
    runtime::Clock* clock = &runtime::steady_clock();
};

// `$HOME`, else the password database's home of this user, else "/".
std::string main_volume_path();

// `read_disk_stats` through the task actor: priority Low, its kind's settings.
DiskStatsReader task_disk_stats_reader(task_actor::TaskActorHandle tasks);

// The store node for one entry: bytes over 2^30, and what to free below 30 GB.
store::DiskStats disk_stats_from_entry(const task::DiskStatsEntry& entry);

DiskStatsActorHandle create_disk_stats_actor(runtime::Executor executor, DiskStatsReader reader,
                                             runtime::Sender<store::GenericCommand> commands,
                                             DiskStatsActorOptions options);

}  // namespace velmora::disk_stats_actor
