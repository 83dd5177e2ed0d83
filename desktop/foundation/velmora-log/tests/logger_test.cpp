#include <gtest/gtest.h>
#include <stdlib.h>

#include "helpers.hpp"
#include "velmora/log/file_output.hpp"
#include "velmora/log/logger.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;

namespace {

struct Seen {
    std::vector<std::string> messages;
};

class RecordingOutput final : public LogOutput {
public:
    explicit RecordingOutput(Seen& seen) : seen_(seen) {}
    bool enabled(const Metadata&) const override { return true; }
    void log(const Record& record) override { seen_.messages.emplace_back(record.target); }
    void flush() override {}

private:
    Seen& seen_;
};

Logger logger_with(LevelFilter level, Seen& seen) {
    LoggerConfig config;
    config.level = level;
    config.name = "main";
    config.target_filters = default_target_filters();
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<RecordingOutput>(seen));
    return Logger(config, std::move(outputs));
}

std::vector<std::pair<std::string, BreadcrumbLevel>> g_breadcrumbs;

}  // namespace

TEST(Logger, LevelAndTargetPrefixFilters) {
    Seen seen;
    Logger logger = logger_with(LevelFilter::Debug, seen);
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        logger.log(Record{level, "velmora_transcribe::whisper", "m"});
        logger.log(Record{level, "velmora_transcriber", "m"});  // a byte-wise prefix
        logger.log(Record{level, "velmora_whisper_sys", "m"});
    }
    logger.log(Record{Level::Debug, "velmora_whisper::whisper_sys_log", "m"});
    logger.log(Record{Level::Debug, "velmora::process::main", "m"});
    logger.log(Record{Level::Trace, "velmora::process::main", "m"});
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"velmora_whisper::whisper_sys_log",
                                                       "velmora::process::main"}));
    // enabled() looks at the level only.
    EXPECT_TRUE(logger.enabled(Metadata{Level::Debug, "velmora_transcribe"}));
    EXPECT_FALSE(logger.enabled(Metadata{Level::Trace, "velmora"}));

    Seen prod;
    Logger info_logger = logger_with(LevelFilter::Info, prod);
    info_logger.log(Record{Level::Debug, "velmora", "m"});
    info_logger.log(Record{Level::Info, "velmora", "m"});
    EXPECT_EQ(prod.messages.size(), 1u);
}

TEST(Logger, BreadcrumbsAtInfoAndMoreSevere) {
    set_breadcrumb_hook([](std::string_view type, std::string_view message, BreadcrumbLevel level) {
        g_breadcrumbs.emplace_back(std::string(type) + ":" + std::string(message), level);
    });
    BreadcrumbOutput output;
    output.log(Record{Level::Warn, "velmora", "w"});
    output.log(Record{Level::Debug, "velmora", "d"});
    output.log(Record{Level::Error, "velmora", "e"});
    output.log(Record{Level::Info, "velmora", "i"});
    set_breadcrumb_hook(nullptr);
    output.log(Record{Level::Error, "velmora", "after the hook is gone"});
    ASSERT_EQ(g_breadcrumbs.size(), 3u);
    EXPECT_EQ(g_breadcrumbs[0], std::make_pair(std::string("log:w"), BreadcrumbLevel::Warning));
    EXPECT_EQ(g_breadcrumbs[1], std::make_pair(std::string("log:e"), BreadcrumbLevel::Error));
    EXPECT_EQ(g_breadcrumbs[2], std::make_pair(std::string("log:i"), BreadcrumbLevel::Info));
}

TEST(Logger, FileOutputFollowsTheSessionVariable) {
    TempDir dir;
    LoggerConfig config;
    config.name = "task_worker";
    config.directory = dir.path();
    config.breadcrumbs = true;

    ::unsetenv(kSessionIdVariable);
    ::testing::internal::CaptureStderr();
    auto without = make_logger(config);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(without->outputs().size(), 2u);  // terminal and breadcrumbs

    ::setenv(kSessionIdVariable, "1700000000", 1);
    ::testing::internal::CaptureStderr();
    auto missing = make_logger(config);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to initialize logger file output: Log directory does not exist\n");
    EXPECT_EQ(missing->outputs().size(), 2u);

    // A value that is no plain directory name never leads out of the log directory.
    for (const char* id : {"", "..", "../1700000000", "/tmp"}) {
        ::setenv(kSessionIdVariable, id, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(make_logger(config)->outputs().size(), 2u) << id;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << id;
    }

    ::setenv(kSessionIdVariable, "1700000000", 1);
    fs::create_directory(dir / "1700000000");
    auto joined = make_logger(config);
    ASSERT_EQ(joined->outputs().size(), 3u);
    auto* file = dynamic_cast<FileOutput*>(joined->outputs()[1].get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path().parent_path(), dir / "1700000000");
    ::unsetenv(kSessionIdVariable);
}
