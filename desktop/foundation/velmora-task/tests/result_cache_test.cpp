// The on-disk result cache: the file format, misses, and what it logs.

#include "velmora/task/result_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/manager.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::task {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "velmora-cache-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        fs::create_directories(path / "tasks");
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct Harness {
    log::LogCapture logs;
    TempDir dir;
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 1}};
    FileTaskResultCache cache{dir.path};

    TaskResultPtr get(std::string key) { return rt.block_on(cache.get(std::move(key))); }
    fs::path entry(std::string_view key) const { return dir.path / "tasks" / key; }
};

TEST(FileTaskResultCacheTest, WritesCompactTaggedJsonAndReadsItBack) {
    Harness h;
    ReadDiskStatsTaskResult stats{{DiskStatsEntry{"/", 10, 4}}};
    h.rt.block_on(h.cache.set("k", make_result(stats)));
    EXPECT_EQ(file_text(h.entry("k")),
              R"({"type":"DiskStats","entries":[{"path":"/","total_bytes":10,"free_bytes":4}]})");
    auto back = h.get("k");
    ASSERT_TRUE(back);
    ASSERT_NE(back->as<ReadDiskStatsTaskResult>(), nullptr);
    EXPECT_EQ(*back->as<ReadDiskStatsTaskResult>(), stats);

    // A second value replaces the whole file.
    h.rt.block_on(h.cache.set("k", make_result(DevExportRenderTimelineTaskResult{})));
    EXPECT_EQ(file_text(h.entry("k")), R"({"type":"DevExportRenderTimelineTaskResult"})");
}

TEST(FileTaskResultCacheTest, UnreadableEntriesAreLoggedMissesAndStay) {
    Harness h;
    EXPECT_FALSE(h.get("absent"));
    EXPECT_TRUE(h.logs.lines().empty());

    put_file(h.entry("newline"), "{\"type\":\"DevExportRenderTimelineTaskResult\"}\n");
    EXPECT_TRUE(h.get("newline"));
    const char* broken[] = {"", "{\"type\":\"DevExportRenderTimelineTaskResult\"}x",
                            "{\"type\":\"Nope\"}"};
    for (const char* text : broken) {
        h.logs = log::LogCapture();
        put_file(h.entry("bad"), text);
        EXPECT_FALSE(h.get("bad")) << text;
        ASSERT_EQ(h.logs.lines().size(), 1u) << text;
        EXPECT_EQ(h.logs.lines()[0].message.rfind("Failed to deserialize task cache file: ", 0),
                  0u);
        EXPECT_TRUE(fs::exists(h.entry("bad")));
    }

    h.logs = log::LogCapture();
    h.rt.block_on(h.cache.remove("absent"));
    ASSERT_EQ(h.logs.lines().size(), 1u);
    EXPECT_EQ(h.logs.lines()[0].message,
              "Failed to remove task cache file: No such file or directory");
}

TEST(FileTaskResultCacheTest, WithoutAFolderEveryOperationWarns) {
    log::LogCapture logs;
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 1}};
    FileTaskResultCache cache{std::nullopt};
    EXPECT_FALSE(rt.block_on(cache.get("k")));
    rt.block_on(cache.set("k", make_result(DevExportRenderTimelineTaskResult{})));
    rt.block_on(cache.remove("k"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Unable to get cache entry, no cache directory set"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Unable to set cache entry, no cache directory set"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Unable to remove cache entry, no cache directory set"));
}

// A backend that answers every request with one waveform and counts its runs.
class WaveformBackend final : public TaskBackend {
public:
    bool supports(const TaskRequest&) const override { return true; }
    runtime::Task<TaskOutcome> run(TaskRequestPtr) override {
        ++runs;
        co_return make_result(ComputeWaveformTaskResult{{7, 8, 9}});
    }
    runtime::Task<TaskStatus> raise_priority(TaskRequestId, TaskPriority) override {
        co_return std::nullopt;
    }
    runtime::Task<Status> cancel(TaskRequestId) override { co_return ok(); }
    std::atomic<int> runs{0};
};

TEST(FileTaskResultCacheTest, AWaveformRunIsStoredAndAnsweredFromTheFile) {
    Harness h;
    auto backend = std::make_shared<WaveformBackend>();
    TaskManager manager(std::make_shared<FileTaskResultCache>(h.dir.path), {backend});
    auto run = [&] {
        return h.rt.block_on(
            [](TaskManager m)
                -> runtime::Task<TaskRunResult<std::shared_ptr<const ComputeWaveformTaskResult>>> {
                auto creating = m.create_request(ComputeWaveformTaskArgs{"/media/a.mp4", 10},
                                                 TaskPriority::Normal);
                auto request = co_await std::move(creating);
                co_return co_await m.run<ComputeWaveformTaskResult>(*request);
            }(manager));
    };
    auto first = run();
    ASSERT_TRUE(first.ok());
    auto hash = compute_request_hash("compute_waveform",
                                     *make_args(ComputeWaveformTaskArgs{"/media/a.mp4", 10}));
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(file_text(h.entry(*hash)),
              R"({"type":"ComputeWaveformTaskResult","waveform":[7,8,9]})");
    auto second = run();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)->waveform, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(backend->runs.load(), 1);
}

}  // namespace
}  // namespace velmora::task
