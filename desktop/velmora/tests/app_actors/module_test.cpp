// The module actor against a loopback web service serving generated module files.

#include <gtest/gtest.h>

#include "process/main/runtime/actors/module/module_actor.hpp"
#include "velmora/http/loopback_server.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::module_actor {
namespace {

namespace fs = std::filesystem;
using app::WhisperModel;

constexpr auto kTiny = WhisperModel::WhisperModelGgmlTinyQ5;
constexpr auto kSmall = WhisperModel::WhisperModelGgmlSmallQ5;
constexpr std::size_t kSize = 70000;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-modules-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string digest_of_x(std::size_t n, const fs::path& scratch) {
    std::ofstream(scratch, std::ios::binary) << std::string(n, 'x');
    auto digest = sha256_file(scratch);
    fs::remove(scratch);
    return digest.ok() ? *digest : "";
}

std::size_t count(log::LogCapture& capture, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : capture.lines()) n += line.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        digest = digest_of_x(kSize, dir.path / "scratch");
        options.directory = dir.path;
        options.base_url = server.base_url() + "/modules";
        options.catalog = {{kTiny, {"tiny.bin", kSize, digest}},
                           {kSmall, {"small.bin", kSize, digest}}};
        http::testing::Reply file;
        file.repeat = kSize;
        server.set("GET", "/modules/tiny.bin", file);
    }
    ModuleActorHandle start() { return create_module_actor(rt.executor(), options); }
    std::size_t downloads() const { return server.requests().size(); }

    log::LogCapture capture;
    TempDir dir;
    http::testing::LoopbackServer server;
    runtime::Runtime rt;
    std::string digest;
    ModuleActorOptions options;
};

TEST_F(Modules, ADownloadIsVerifiedAndEveryWaitingCallerAnswered) {
    ModuleActorHandle modules = start();
    auto asking = [](ModuleActorHandle m) -> runtime::Task<std::vector<Result<fs::path>>> {
        auto first = runtime::spawn(m.get_module_path(kTiny));
        auto second = runtime::spawn(m.get_module_path(kTiny));
        std::vector<Result<fs::path>> out;
        auto a = co_await std::move(first);
        auto b = co_await std::move(second);
        out.push_back(std::move(*a));
        out.push_back(std::move(*b));
        co_return out;
    };
    auto answers = rt.block_on(asking(modules));
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.ok()) << answer.error().chain_text();
        EXPECT_EQ(*answer, dir.path / "tiny.bin");
    }
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(sha256_file(dir.path / "tiny.bin").value_or(""), digest);
    EXPECT_FALSE(fs::exists(dir.path / "tiny.bin.part"));

    // Ready for the rest of the run, even when the file has gone.
    fs::remove(dir.path / "tiny.bin");
    auto again = rt.block_on(modules.get_module_path(kTiny));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(Modules, AnExistingFileIsOnlyCheckedForItsSize) {
    // Right size, wrong content: accepted without a download.
    std::ofstream(dir.path / "tiny.bin", std::ios::binary) << std::string(kSize, 'y');
    ASSERT_TRUE(rt.block_on(start().get_module_path(kTiny)).ok());
    EXPECT_EQ(downloads(), 0u);

    // One byte short: removed and downloaded again.
    std::ofstream(dir.path / "small.bin", std::ios::binary) << std::string(kSize - 1, 'x');
    http::testing::Reply file;
    file.repeat = kSize;
    server.set("GET", "/modules/small.bin", file);
    auto small = rt.block_on(start().get_module_path(kSmall));
    ASSERT_TRUE(small.ok()) << small.error().chain_text();
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(count(capture,
                    "quick verification failed for existing module: invalid module size. "
                    "expected 70000 bytes, got 69999 bytes, removing it"),
              1u);
    EXPECT_EQ(sha256_file(dir.path / "small.bin").value_or(""), digest);
}

TEST_F(Modules, AFailedDownloadLeavesNoFileAndAnswersTheCallers) {
    struct Case {
        const char* what;
        http::testing::Reply reply;
        std::string catalog_digest;
        std::string base_url;
        std::string error;
    };
    http::testing::Reply wrong_bytes{200, {}, std::string(kSize, 'y'), std::nullopt, 0};
    http::testing::Reply error_page{404, {}, "not found", std::nullopt, 0};
    http::testing::Reply oversized{200, {}, "", kSize + 5000, 0};
    http::testing::Reply right{200, {}, "", kSize, 0};
    const std::string prefix = "Module WhisperModelGgmlTinyQ5 is not available: ";
    const Case cases[] = {
        {"wrong digest", wrong_bytes, digest, "",
         prefix + "invalid module checksum. expected " + digest + ", got "},
        {"error page", error_page, digest, "",
         prefix + "invalid module size. expected 70000 bytes, got 9 bytes"},
        {"oversized body", oversized, digest, "", prefix + "invalid module size. expected 70000"},
        {"no digest", right, "", "",
         prefix + "No expected digest configured for WhisperModelGgmlTinyQ5"},
        {"no address", right, digest, "none", prefix + "Module download address is not configured"},
    };
    for (const Case& c : cases) {
        server.set("GET", "/modules/tiny.bin", c.reply);
        options.catalog[kTiny].sha256 = c.catalog_digest;
        options.base_url = c.base_url == "none" ? "" : server.base_url() + "/modules";
        auto answer = rt.block_on(start().get_module_path(kTiny));
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_EQ(answer.error().message().rfind(c.error, 0), 0u)
            << c.what << ": " << answer.error().message();
        EXPECT_FALSE(fs::exists(dir.path / "tiny.bin")) << c.what;
        EXPECT_FALSE(fs::exists(dir.path / "tiny.bin.part")) << c.what;
    }
    EXPECT_GE(count(capture, "unable to download module: "), 5u);

    // After a failure the next request tries again.
    options.catalog[kTiny].sha256 = digest;
    options.base_url = server.base_url() + "/modules";
    server.set("GET", "/modules/tiny.bin", right);
    ModuleActorHandle modules = start();
    server.set("GET", "/modules/tiny.bin", error_page);
    EXPECT_FALSE(rt.block_on(modules.get_module_path(kTiny)).ok());
    server.set("GET", "/modules/tiny.bin", right);
    EXPECT_TRUE(rt.block_on(modules.get_module_path(kTiny)).ok());
}

}  // namespace
}  // namespace velmora::module_actor
