#include "tasks/builtin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::tasks {
namespace {

using testing::RecordingContext;
using testing::rt;

bool no() {
    return false;
}

TEST(BuiltinTasks, CheckPermissionsAlwaysGrantsAccessibility) {
    auto denied = check_permissions({no, no, no});
    EXPECT_FALSE(denied.camera || denied.microphone || denied.screen);
    EXPECT_TRUE(denied.accessibility);
}

TEST(BuiltinTasks, DiskStatsStopAtTheFirstFailureAndKeepTheSystemError) {
    std::vector<std::string> asked;
    DiskSpaceQuery query = [&](const std::filesystem::path& p) -> Result<disk_stats::DiskSpace> {
        asked.push_back(p.string());
        if (p == "/bad") {
            return Err(
                Error("Failed to get disk space information", Error("No such file or directory")));
        }
        return disk_stats::DiskSpace{100, 40};
    };
    auto none = read_disk_stats({}, query);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->entries.empty());
    EXPECT_TRUE(asked.empty());

    auto failed = read_disk_stats({{"/a", "/bad", "/c"}}, query);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "Failed to get disk space information: No such file or directory");
    EXPECT_EQ(asked, (std::vector<std::string>{"/a", "/bad"}));

    auto two = read_disk_stats({{"/a", "/c"}}, query);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->entries.size(), 2u);
    EXPECT_EQ(two->entries[1].path, "/c");
    EXPECT_EQ(two->entries[1].total_bytes, 100u);
    EXPECT_EQ(two->entries[1].free_bytes, 40u);

    // The real query on a path that does not exist.
    auto missing = read_disk_stats({{"/no/such/velmora/path"}}, disk_stats::read_disk_space);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Failed to get disk space information: No such file or directory (os error 2)");
}

std::vector<double> percentages(const RecordingContext& ctx) {
    std::vector<double> out;
    for (const auto& u : ctx.updates()) {
        if (const auto* e = u->as<task::ExportRecordingsTaskUpdate>()) {
            out.push_back(e->as_progress().percentage);
        } else if (const auto* r = u->as<task::RecoverMediaTaskUpdate>()) {
            out.push_back(r->as_progress());
        }
    }
    return out;
}

TEST(BuiltinTasks, ProgressForwarder) {
    struct Case {
        std::vector<float> sent;
        std::size_t capacity;
        ProgressUpdate make;
        std::vector<double> posted;
    };
    // One group reports its own value; with four groups the third group's 0.5 is 0.625. A
    // forwarder that fell behind goes on with the values still held (capacity 2: the last two).
    std::vector<Case> cases;
    cases.push_back({{0.5f}, 8, export_recordings_progress(0.0, 1), {0.5}});
    cases.push_back({{0.5f}, 8, export_recordings_progress(2.0 / 4.0, 4), {0.625}});
    cases.push_back({{}, 8, recover_media_progress(), {}});
    cases.push_back({{0.1f, 0.2f, 0.3f, 0.4f}, 2, recover_media_progress(), {0.3f, 0.4f}});
    for (auto& c : cases) {
        auto ctx = std::make_shared<RecordingContext>();
        auto [tx, rx] = runtime::broadcast<float>(c.capacity);
        for (float v : c.sent) (void)tx.send(v);
        tx = {};
        rt().block_on(forward_progress(ctx, std::move(rx), c.make));
        EXPECT_EQ(percentages(*ctx), c.posted);
    }
}

TEST(BuiltinTasks, CancellationWatcherSetsTheAbortFlag) {
    log::LogCapture logs;
    runtime::CancellationToken token;
    auto abort = std::make_shared<std::atomic<bool>>(false);
    token.cancel();
    rt().block_on(watch_cancellation(token, abort));
    EXPECT_TRUE(abort->load());
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "Transcribe media task cancelled, updating abort atomic"));
}

}  // namespace
}  // namespace velmora::tasks
