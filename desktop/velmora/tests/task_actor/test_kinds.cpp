#include "test_kinds.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmora/task/payloads.hpp"

namespace velmora::task_actor::testing {
namespace {

using runtime::Task;
using namespace task;

Task<ExecutorOutcome<ReadDiskStatsTaskResult>> disk_stats(const ReadDiskStatsTaskArgs& args,
                                                          TaskContextPtr) {
    ReadDiskStatsTaskResult result;
    const auto pid = static_cast<std::uint64_t>(::getpid());
    for (const auto& path : args.paths) result.entries.push_back(DiskStatsEntry{path, pid, 2});
    co_return result;
}

Task<ExecutorOutcome<ImportMediaTaskResult>> import_media(const ImportMediaTaskArgs& args,
                                                          TaskContextPtr context) {
    for (float p : {10.f, 20.f, 30.f}) {
        auto update = make_update(ImportMediaTaskUpdate::make_progress({p}));
        Status posted = co_await context->post_update(std::move(update));
        if (!posted.ok()) co_return TaskError::other(posted.error().message());
    }
    if (args.file_path == "wait") {
        co_await context->cancellation_token().cancelled();
        co_return TaskError::cancelled();
    }
    co_return ImportMediaTaskResult{args.target_path, {}, std::nullopt};
}

Task<ExecutorOutcome<ComputeWaveformTaskResult>> waveform(const ComputeWaveformTaskArgs& args,
                                                          TaskContextPtr context) {
    std::error_code ec;
    if (std::filesystem::exists(args.path, ec)) co_return ComputeWaveformTaskResult{{1, 2, 3}};
    std::ofstream(args.path) << ::getpid();
    co_await context->cancellation_token().cancelled();
    co_return TaskError::cancelled();
}

}  // namespace

std::span<const ExecutorEntry> test_executor_table() {
    static const std::vector<ExecutorEntry> table = {
        make_executor_entry<ReadDiskStatsTaskArgs, ReadDiskStatsTaskResult>("read_disk_stats",
                                                                            disk_stats),
        make_executor_entry<ImportMediaTaskArgs, ImportMediaTaskResult>("import_media",
                                                                        import_media),
        make_executor_entry<ComputeWaveformTaskArgs, ComputeWaveformTaskResult>("compute_waveform",
                                                                                waveform),
    };
    return table;
}

}  // namespace velmora::task_actor::testing
