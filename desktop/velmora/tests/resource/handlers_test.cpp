// The main runtime's resource handlers: assets by name, log sessions and their records, and the
// order in which the runtime registers them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "process/main/runtime/actors/asset/asset_handler.hpp"
#include "process/main/runtime/actors/log/log_handler.hpp"
#include "process/main/runtime/resource_handlers.hpp"
#include "temp_dir.hpp"
#include "velmora/log/file_output.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using window::ResourceManagerError;
using window::ResourceOutcome;
using window::ResourceRequest;

class TempDir : public testing::TempDir {
public:
    TempDir() : testing::TempDir("velmora-handlers") {}
};

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

ResourceOutcome run(window::ResourceHandler& handler, const ResourceRequest& request) {
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    auto task = handler.handle(request);
    return rt.block_on(std::move(task));
}

// "200 <type> <body>" or "<status> <message>".
std::string outcome_text(const ResourceOutcome& outcome) {
    if (auto* e = std::get_if<ResourceManagerError>(&outcome))
        return std::to_string(e->status()) + " " + e->message;
    const auto& r = std::get<window::ResourceResponse>(outcome);
    std::string body;
    if (auto* t = std::get_if<window::body::Text>(&r.body)) body = t->text;
    if (auto* b = std::get_if<window::body::Bytes>(&r.body))
        body.assign(b->bytes.begin(), b->bytes.end());
    return "200 " + r.content_type + " " + body;
}

TEST(AssetHandler, NameTest) {
    asset_actor::AssetServiceHandler handler;
    EXPECT_TRUE(handler.matches({"asset", {}}));
    EXPECT_TRUE(handler.matches({"asset", {"a", "b"}}));
    for (const char* name : {"Asset", "ASSET", "assets", "asset ", ""})
        EXPECT_FALSE(handler.matches({name, {"logo.png"}})) << name;
}

TEST(AssetHandler, NamesLinksAndContentTypes) {
    TempDir temp;
    const fs::path assets = temp.path() / "assets";
    write(assets / "logo.png", "PNG");
    write(assets / "a.PNG", "upper");
    write(assets / "plain", "no dot");
    write(assets / "font.woff", "woff");
    write(assets / "main.js", "js");
    write(assets / "a%20b.css", "pct");
    write(assets / "real.bin", "inside");
    write(temp.path() / "secret.txt", "outside");
    fs::create_directories(assets / "sub");
    fs::create_symlink(assets / "real.bin", assets / "inside.png");
    fs::create_symlink(temp.path() / "secret.txt", assets / "outside.txt");
    fs::create_symlink(assets / "gone", assets / "dangling.png");
    // The assets directory reached through a link still serves its files.
    fs::create_directory_symlink(assets, temp.path() / "linked");

    struct Case {
        std::string dir;
        ResourceRequest request;
        std::string expected;
    };
    const std::string dir = assets.string();
    const std::string linked = (temp.path() / "linked").string();
    const std::vector<Case> cases = {
        {dir, {"asset", {"logo.png"}}, "200 image/png PNG"},
        {dir, {"asset", {"logo.png", "ignored"}}, "200 image/png PNG"},
        {dir, {"asset", {"a.PNG"}}, "200 application/octet-stream upper"},
        {dir, {"asset", {"plain"}}, "200 application/octet-stream no dot"},
        {dir, {"asset", {"font.woff"}}, "200 font/woff woff"},
        {dir, {"asset", {"main.js"}}, "200 application/javascript js"},
        {dir, {"asset", {"a%20b.css"}}, "200 text/css pct"},
        {dir, {"asset", {"inside.png"}}, "200 image/png inside"},
        {linked, {"asset", {"logo.png"}}, "200 image/png PNG"},
        {dir, {"media", {"logo.png"}}, "400 Unhandled service request: \"media\""},
        {dir, {"a\"b\\c\n", {}}, "400 Unhandled service request: \"a\\\"b\\\\c\\n\""},
        {dir, {"asset", {}}, "400 Missing asset name parameter"},
        {dir, {"asset", {""}}, "400 Invalid asset name: Asset name cannot be empty"},
        {dir,
         {"asset", {"../secret.txt"}},
         "400 Invalid asset name: Asset name cannot contain '..' for security reasons"},
        {dir,
         {"asset", {"x..png"}},
         "400 Invalid asset name: Asset name cannot contain '..' for security reasons"},
        {dir,
         {"asset", {"sub\\logo.png"}},
         "400 Invalid asset name: Asset name cannot contain path separators"},
        {dir,
         {"asset", {"a/b"}},
         "400 Invalid asset name: Asset name cannot contain path separators"},
        {dir, {"asset", {".hidden"}}, "400 Invalid asset name: Asset name cannot start with '.'"},
        {dir, {"asset", {"missing.png"}}, "404 Asset not found: missing.png"},
        {dir, {"asset", {"dangling.png"}}, "404 Asset not found: dangling.png"},
        {dir, {"asset", {"sub"}}, "400 Asset is not a file: sub"},
        {dir, {"asset", {"outside.txt"}}, "400 Asset path traversal detected"},
    };
    for (const Case& c : cases) {
        asset_actor::AssetServiceHandler handler(
            [d = c.dir]() -> Result<fs::path> { return fs::path(d); });
        EXPECT_EQ(outcome_text(run(handler, c.request)), c.expected) << c.request.name;
    }

    asset_actor::AssetServiceHandler missing(
        []() -> Result<fs::path> { return Err("no assets here"); });
    EXPECT_EQ(outcome_text(run(missing, {"asset", {"logo.png"}})),
              "404 Assets directory not found: no assets here");
}

// A session directory with one log file per writer, written through the log's own file output.
struct SessionWriter {
    std::unique_ptr<log::FileOutput> output;

    SessionWriter(const fs::path& session, const std::string& name, std::uint32_t pid) {
        fs::create_directories(session);
        auto opened = log::open_log_file({log::LevelFilter::Trace, name, session}, pid);
        EXPECT_TRUE(opened.ok()) << opened.error().chain_text();
        if (opened.ok()) output = std::move(*opened);
    }
    void record(log::Level level, std::string_view message, std::int64_t time) {
        output->write_record(level, message, time);
    }
};

log_actor::LogDirectory directory_of(const fs::path& dir) {
    return [dir]() -> Result<fs::path> { return dir; };
}

TEST(LogHandler, SessionList) {
    TempDir temp;
    log_actor::LogServiceHandler empty(directory_of(temp.path() / "none"));
    EXPECT_EQ(outcome_text(run(empty, {"list_log_sessions", {"ignored"}})),
              "200 application/json []");

    fs::create_directories(temp.path() / "1700000500");
    fs::create_directories(temp.path() / "1700000000");
    log_actor::LogServiceHandler handler(directory_of(temp.path()));
    const std::string base = temp.path().string();
    EXPECT_EQ(outcome_text(run(handler, {"list_log_sessions", {}})),
              "200 application/json [{\"id\":\"1700000000\",\"timestamp\":1700000000,\"path\":\"" +
                  base +
                  "/1700000000\"},{\"id\":\"1700000500\",\"timestamp\":1700000500,\"path\":\"" +
                  base + "/1700000500\"}]");

    log_actor::LogServiceHandler failing([]() -> Result<fs::path> { return Err("no log dir"); });
    EXPECT_EQ(outcome_text(run(failing, {"list_log_sessions", {}})), "500 no log dir");
    EXPECT_EQ(outcome_text(run(failing, {"get_logs", {"1"}})), "500 no log dir");
}

TEST(LogHandler, RecordsOfFinishedSessionsAndRefusals) {
    TempDir temp;
    {
        SessionWriter main(temp.path() / "007", "main", 10);
        SessionWriter capture(temp.path() / "007", "local_capture", 20);
        main.record(log::Level::Info, "first", 1000);
        capture.record(log::Level::Error, "two\nlines", 2000);
        main.record(log::Level::Trace, "third", 3000);
        SessionWriter other(temp.path() / "7", "main", 30);
        other.record(log::Level::Info, "from seven", 1500);
        SessionWriter quiet(temp.path() / "8", "main", 40);
    }
    log_actor::LogServiceHandler handler(directory_of(temp.path()));
    // Every record of both files. Their order across files is the session reader's: it merges
    // the head records that have arrived when it is asked.
    const std::string records = outcome_text(run(handler, {"get_logs", {"007", "ignored"}}));
    EXPECT_EQ(records.rfind("200 application/json [{", 0), 0u) << records;
    for (const char* record :
         {"{\"name\":\"main\",\"pid\":10,\"time\":1000,\"level\":3,\"args\":\"first\"}",
          "{\"name\":\"local_capture\",\"pid\":20,\"time\":2000,\"level\":1,"
          "\"args\":\"two\\nlines\"}",
          "{\"name\":\"main\",\"pid\":10,\"time\":3000,\"level\":5,\"args\":\"third\"}"})
        EXPECT_NE(records.find(record), std::string::npos) << record;
    EXPECT_EQ(std::count(records.begin(), records.end(), '{'), 3);
    EXPECT_EQ(outcome_text(run(handler, {"get_logs", {"7"}})),
              "200 application/json [{\"name\":\"main\",\"pid\":30,\"time\":1500,\"level\":3,"
              "\"args\":\"from seven\"}]");
    EXPECT_EQ(outcome_text(run(handler, {"get_logs", {"8"}})), "200 application/json []");
    EXPECT_EQ(outcome_text(run(handler, {"get_logs", {"42"}})), "404 Session not found: 42");
    EXPECT_EQ(outcome_text(run(handler, {"get_logs", {""}})), "404 Session not found: ");
    EXPECT_EQ(outcome_text(run(handler, {"get_logs", {}})), "400 Missing session id parameter");
    EXPECT_EQ(outcome_text(run(handler, {"get_log", {"007"}})),
              "400 Unhandled service request: \"get_log\"");
    EXPECT_TRUE(handler.matches({"get_logs", {}}));
    EXPECT_TRUE(handler.matches({"list_log_sessions", {}}));
    EXPECT_FALSE(handler.matches({"Get_logs", {}}));
}

TEST(LogHandler, ALiveSessionIsFollowedForASecond) {
    TempDir temp;
    SessionWriter live(temp.path() / "1700000000", "main", static_cast<std::uint32_t>(::getpid()));
    live.record(log::Level::Warn, "so far", 5);
    log_actor::LogServiceHandler handler(directory_of(temp.path()));
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = outcome_text(run(handler, {"get_logs", {"1700000000"}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, log_actor::kLiveReadLimit);
    EXPECT_EQ(answer,
              "200 application/json [{\"name\":\"main\",\"pid\":" + std::to_string(::getpid()) +
                  ",\"time\":5,\"level\":2,\"args\":\"so far\"}]");
}

// Handlers that only record who they are.
struct Named final : window::ResourceHandler {
    explicit Named(std::string n) : name(std::move(n)) {}
    bool matches(const ResourceRequest&) const override { return true; }
    runtime::Task<ResourceOutcome> handle(const ResourceRequest&) override {
        co_return ResourceManagerError::other(name);
    }
    std::string name;
};

TEST(RuntimeHandlers, RegisteredInTheirOrderAndAFailureEndsIt) {
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    auto [tx, rx] = runtime::channel<window::ResourceManagerMessage>(16);
    main_runtime::RuntimeResourceHandlers handlers{std::make_shared<Named>("media"),
                                                   std::make_shared<Named>("asset"), nullptr,
                                                   std::make_shared<Named>("log")};
    auto registering = main_runtime::register_runtime_resource_handlers(tx, handlers);
    EXPECT_TRUE(rt.block_on(std::move(registering)).ok());
    std::vector<std::string> order;
    while (auto next = rx.try_recv()) {
        auto& reg = std::get<window::message::Register>(*next);
        order.push_back(static_cast<Named&>(*reg.handler).name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"media", "asset", "log"}));

    { auto gone = std::move(rx); }
    auto failing = main_runtime::register_runtime_resource_handlers(tx, handlers);
    Status failed = rt.block_on(std::move(failing));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "failed to send resource manager request");

    const auto defaults = main_runtime::default_resource_handlers();
    EXPECT_FALSE(defaults.media);
    EXPECT_TRUE(defaults.asset && defaults.asset->matches({"asset", {}}));
    EXPECT_TRUE(defaults.log && defaults.log->matches({"get_logs", {}}));
}

}  // namespace
}  // namespace velmora
