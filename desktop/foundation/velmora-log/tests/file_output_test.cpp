#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "helpers.hpp"
#include "velmora/log/file_output.hpp"
#include "velmora/log/record.hpp"
#include "velmora/log/session_lock.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;

namespace {

FileOutputConfig config_for(const fs::path& dir, LevelFilter level = LevelFilter::Info) {
    return FileOutputConfig{level, "local_capture", dir};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        EXPECT_NE(lf, std::string::npos) << "unterminated line";
        if (lf == std::string::npos) break;
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace

TEST(FileOutput, WritesHeaderThenRecordsAndHoldsTheSessionLock) {
    TempDir dir;
    {
        auto out = open_log_file(config_for(dir.path()), 4242);
        ASSERT_TRUE(out.ok()) << out.error().chain_text();
        EXPECT_EQ((*out)->path(), dir / "4242-0.log");
        (*out)->write_record(Level::Warn, "disk almost full", 1700000000123);
        (*out)->log(Record{Level::Debug, "velmora", "filtered out at info"});
        (*out)->log(Record{Level::Error, "velmora", "line\nbreak"});

        auto probe = try_lock_session_exclusive(dir.path());
        ASSERT_FALSE(probe.ok());
        EXPECT_EQ(probe.error().message(), "operation would block");
    }
    EXPECT_TRUE(fs::exists(dir / "lock"));
    EXPECT_EQ(fs::file_size(dir / "lock"), 0u);
    EXPECT_TRUE(try_lock_session_exclusive(dir.path()).ok());

    auto lines = lines_of(read_file(dir / "4242-0.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"name":"local_capture","pid":4242})");
    EXPECT_EQ(lines[1], R"({"time":1700000000123,"level":2,"args":"disk almost full"})");
    auto last = read_log_record(lines[2]);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->level, 1u);
    EXPECT_EQ(last->args, "line\nbreak");
}

TEST(FileOutput, PicksTheSmallestFreeNumber) {
    TempDir dir;
    fs::create_directory(dir / "77-0.log");  // any kind of entry takes the name
    auto first = open_log_file(config_for(dir.path()), 77);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->path(), dir / "77-1.log");
    auto second = open_log_file(config_for(dir.path()), 77);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)->path(), dir / "77-2.log");

    for (int n = 3; n < 100; ++n) write_file(dir / ("77-" + std::to_string(n) + ".log"), "");
    auto full = open_log_file(config_for(dir.path()), 77);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "Failed to find a unique log file name");
}

TEST(FileOutput, MissingSessionDirectoryCreatesNothing) {
    TempDir dir;
    auto out = open_log_file(config_for(dir / "1700000000"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "Log directory does not exist");
    EXPECT_FALSE(fs::exists(dir / "1700000000"));
}

TEST(FileOutput, LinesOfManyThreadsNeverInterleave) {
    TempDir dir;
    auto out = open_log_file(config_for(dir.path(), LevelFilter::Trace), 9);
    ASSERT_TRUE(out.ok());
    constexpr int kThreads = 8, kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string message(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                (*out)->log(Record{Level::Info, "velmora", message});
            }
        });
    }
    for (auto& t : threads) t.join();
    auto lines = lines_of(read_file((*out)->path()));
    ASSERT_EQ(lines.size(), 1u + kThreads * kRecords);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto r = read_log_record(lines[i]);
        ASSERT_TRUE(r.ok()) << lines[i];
        ASSERT_EQ(r->args, std::string(r->args.size(), r->args[0]));
    }
}
