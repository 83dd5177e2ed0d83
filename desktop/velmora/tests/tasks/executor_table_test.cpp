#include "tasks/executor_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::tasks {
namespace {

using testing::RecordingContext;
using testing::rt;

task::TaskOutcome run(std::string_view kind, task::TaskArgsPtr args) {
    auto request = std::make_shared<task::TaskRequest>();
    request->kind = std::string(kind);
    request->args = std::move(args);
    const auto* entry = find_executor(kind);
    EXPECT_NE(entry, nullptr);
    return rt().block_on(entry->factory(std::make_shared<RecordingContext>(), std::move(request)));
}

std::string error_text(const task::TaskOutcome& outcome) {
    const auto* e = std::get_if<task::TaskError>(&outcome);
    return e ? e->display() : "no error";
}

TEST(ExecutorTable, EntriesInOrderWithTheirFlags) {
    const char* names[] = {"export_video",     "check_permissions",          "request_permissions",
                           "compute_waveform", "compute_thumbnail",          "recover_media",
                           "export_timeline",  "export_recordings",          "source_thumbnail",
                           "transcribe_media", "dev_export_render_timeline", "read_disk_stats",
                           "import_media"};
    auto table = executor_table();
    ASSERT_EQ(table.size(), std::size(names));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        EXPECT_TRUE(table[i].worker_process);
        EXPECT_EQ(table[i].dev_flag, table[i].name == "dev_export_render_timeline");
        EXPECT_EQ(find_executor(names[i]), &table[i]);
    }
    for (const char* miss : {"Import_media", "import_media ", "import", "", "IMPORT_MEDIA"}) {
        EXPECT_EQ(find_executor(miss), nullptr) << miss;
        EXPECT_FALSE(supports_task_kind(miss));
    }
}

TEST(ExecutorTable, EntriesCheckTheirArgumentsAndRunNothingUntilAwaited) {
    // Arguments of another kind: the executor never starts.
    task::ExportVideoTaskArgs export_args;
    export_args.output_path = "/out.mp4";
    EXPECT_EQ(error_text(run("import_media", task::make_args(std::move(export_args)))),
              "other Invalid task arguments for task 'import_media'");
    // The video export runs only inside a task worker.
    EXPECT_EQ(error_text(run("export_video", task::make_args(task::ExportVideoTaskArgs{}))),
              "other Invalid context type");

    auto permissions = run("check_permissions", task::make_args(task::CheckPermissionsTaskArgs{}));
    const auto* result = std::get_if<task::TaskResultPtr>(&permissions);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)->type_tag(), "CheckPermissionsTaskResult");
    EXPECT_TRUE((*result)->as<task::CheckPermissionsTaskResult>()->accessibility);

    auto stats = run("read_disk_stats", task::make_args(task::ReadDiskStatsTaskArgs{{"/"}}));
    const auto* disk = std::get_if<task::TaskResultPtr>(&stats);
    ASSERT_TRUE(disk);
    EXPECT_EQ((*disk)->type_tag(), "DiskStats");
    EXPECT_EQ((*disk)->as<task::ReadDiskStatsTaskResult>()->entries.size(), 1u);

    static std::atomic<int> started{0};
    auto entry =
        task::make_executor_entry<task::CheckPermissionsTaskArgs, task::CheckPermissionsTaskResult>(
            "count",
            [](const task::CheckPermissionsTaskArgs&, task::TaskContextPtr)
                -> runtime::Task<task::ExecutorOutcome<task::CheckPermissionsTaskResult>> {
                ++started;
                co_return task::CheckPermissionsTaskResult{};
            });
    auto request = std::make_shared<task::TaskRequest>();
    request->args = task::make_args(task::CheckPermissionsTaskArgs{});
    { auto dropped = entry.factory(std::make_shared<RecordingContext>(), request); }
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(request.use_count(), 1);
}

}  // namespace
}  // namespace velmora::tasks
