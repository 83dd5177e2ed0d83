// The real `task_worker` service, through the inspection tool's probe.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

TEST(TaskWorkerProcess, AnswersADiskStatisticsRequestAndExitsCleanly) {
    const std::string request =
        R"({"TaskRequest":{"args":{"paths":["/"],"type":"ReadDiskStatsTaskArgs"},"hash":"h",)"
        R"("id":1,"kind":"read_disk_stats","max_concurrency":4,"poisonous":false,)"
        R"("priority":"Low"}})";
    const std::string out = run(std::string(VELMORA_BIN_DIR) +
                                "/velmora-dev service-probe --service task_worker --wait-ms 1000 "
                                "--send '" +
                                request + "' 2>/dev/null");
    const std::string result = R"(probe: message {"TaskResult":{"request_id":1,"result":{"Ok":)"
                               R"({"entries":[{"free_bytes":)";
    ASSERT_NE(out.find(result), std::string::npos) << out;
    EXPECT_NE(out.find(R"(,"path":"/","total_bytes":)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(}],"type":"DiskStats"}}}})"), std::string::npos) << out;
    EXPECT_NE(out.find("probe: exited success=true"), std::string::npos) << out;
}

}  // namespace
