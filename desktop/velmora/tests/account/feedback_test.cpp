// Feedback reports through the account actor against a loopback web service, and the archive
// itself, read back by Python's zipfile.

#include "process/main/runtime/actors/account/feedback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/account/account_actor.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::account_actor {
namespace {

using namespace account_testing;
using http::testing::LoopbackServer;
using project_actor::testing::CommandSink;
using Status_ = store::FeedbackReportingStatus;

// The entry names of a ZIP file as Python's zipfile reads them (after its own integrity test),
// or "error: …".
std::vector<std::string> zip_names(const fs::path& zip) {
    const auto out = zip.string() + ".names";
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
        "bad=z.testzip()\nprint('error: '+bad if bad else '\\n'.join(z.namelist()))\" '" +
        zip.string() + "' > '" + out + "' 2>&1";
    std::vector<std::string> names;
    if (std::system(cmd.c_str()) != 0) names.push_back("error: zipfile failed");
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const fs::path& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class FeedbackArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    FeedbackOptions options;
    log::LogCapture logs;

    void SetUp() override {
        options.log_directory = dir.path / "logs";
        options.temp_directory = dir.path / "temp";
        fs::create_directories(*options.log_directory);
        fs::create_directories(*options.temp_directory);
    }
    fs::path archive() const { return *options.temp_directory / "feedback.zip"; }
    // Builds the archive and keeps it (the guard's removal is checked on its own).
    Status build(const std::vector<fs::path>& attachments) {
        std::optional<FeedbackArchiveGuard> guard;
        Status built = build_feedback_archive_blocking(attachments, options, guard);
        if (fs::exists(archive()))
            fs::copy_file(archive(), dir.path / "kept.zip", fs::copy_options::overwrite_existing);
        return built;
    }
    bool logged(const std::string& message) { return logs.contains(log::Level::Error, message); }
};

TEST_F(FeedbackArchiveTest, LogsThenAttachmentsWithTheirNames) {
    write_file(*options.log_directory / "session-1" / "main.log", "one");
    write_file(*options.log_directory / "session-2" / "task.log", std::string(100000, 'x'));
    write_file(dir.path / "a" / "shot.png", "A");
    write_file(dir.path / "b" / "shot.png", "B");
    fs::create_directories(dir.path / "folder");
    // An archive left by an earlier run is replaced.
    write_file(archive(), "stale");

    ASSERT_TRUE(build({dir.path / "a" / "shot.png", dir.path / "folder", dir.path / "gone.txt",
                       dir.path / "b" / "shot.png"})
                    .ok());
    EXPECT_FALSE(fs::exists(archive()));  // the guard removed it
    auto names = zip_names(dir.path / "kept.zip");
    std::sort(names.begin(), names.begin() + 2);
    EXPECT_EQ(names, (std::vector<std::string>{"logs/session-1/main.log", "logs/session-2/task.log",
                                               "attachments/shot.png", "attachments/shot.png"}));
    EXPECT_TRUE(
        logged("Failed to add attachment: " + (dir.path / "folder").string() + " is not a file"));
    EXPECT_TRUE(
        logged("Failed to add attachment: " + (dir.path / "gone.txt").string() + " is not a file"));
}

TEST_F(FeedbackArchiveTest, EmptyArchiveAndTheAttachmentCap) {
    ASSERT_TRUE(build({}).ok());
    EXPECT_TRUE(zip_names(dir.path / "kept.zip").empty());

    sparse_file(dir.path / "exact.bin", kMaxAttachmentSize);
    sparse_file(dir.path / "over.bin", kMaxAttachmentSize + 1);
    ASSERT_TRUE(build({dir.path / "exact.bin", dir.path / "over.bin"}).ok());
    EXPECT_EQ(zip_names(dir.path / "kept.zip"), std::vector<std::string>{"attachments/exact.bin"});
    EXPECT_TRUE(logged("Failed to add attachment: " + (dir.path / "over.bin").string() +
                       " is larger than 200MB"));
}

TEST_F(FeedbackArchiveTest, Zip64RecordsPastTheWritersLimit) {
    options.zip_size_limit = 1000;
    for (int i = 0; i < 3; ++i)
        write_file(*options.log_directory / ("s" + std::to_string(i)) / "big.log",
                   std::string(5000, static_cast<char>('a' + i)));
    ASSERT_TRUE(build({}).ok());
    EXPECT_EQ(zip_names(dir.path / "kept.zip").size(), 3u);
}

TEST_F(FeedbackArchiveTest, FailuresEndTheStep) {
    fs::remove_all(*options.log_directory);
    write_file(*options.log_directory, "not a directory");
    std::optional<FeedbackArchiveGuard> guard;
    Status built = build_feedback_archive_blocking({}, options, guard);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message(),
              "Path is not a directory: " + options.log_directory->string());
    guard.reset();
    EXPECT_FALSE(fs::exists(archive()));
}

// --- Whole reports through the account actor -----------------------------------------------

class FeedbackReportTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
    LoopbackServer server;
    ApiBaseUrl base{server.base_url()};
    std::optional<CommandSink> sink_;
    log::LogCapture logs;
    std::optional<AccountActorHandle> handle;
    int actors_ = 0;

    void SetUp() override {
        ASSERT_TRUE(server.ready());
        write_file(dir.path / "logs" / "s1" / "main.log", "log line\n");
        write_file(dir.path / "attach.txt", "attached");
        restart();
    }
    CommandSink& sink() { return *sink_; }
    // A new actor over a new command sink and a database of its own (the old actor lives on,
    // unreached). Two actors creating one database at once would race: the loser of SQLite's
    // lock fails at once, ends, and drops the report queued to it.
    void restart() {
        sink_.emplace(rt.executor());
        AccountActorContext context;
        context.commands = sink().sender();
        context.database_path = dir.path / ("account-" + std::to_string(++actors_) + ".db");
        context.vault = std::make_shared<store_persistence::KeyFileVault>(dir.path / "key");
        context.feedback.log_directory = dir.path / "logs";
        context.feedback.temp_directory = dir.path / "temp";
        fs::create_directories(dir.path / "temp");
        handle = create_account_actor(rt.executor(), std::move(context));
    }

    void report_reply(int status, const std::string& body) {
        server.set("POST", "/feedback/report", {.status = status, .body = body});
    }
    void send(std::optional<std::string> email = std::nullopt) {
        FeedbackReportRequest report{
            store::FeedbackReportKind::UrgentBug, "it broke", email, {dir.path / "attach.txt"}};
        ASSERT_TRUE(rt.block_on(handle->queue_feedback_report(report)).ok());
    }
    std::vector<Status_> statuses() {
        std::vector<Status_> out;
        for (const auto& c : sink().commands())
            if (c.kind.is_feedback_reporting_status_update())
                out.push_back(*c.kind.as_feedback_reporting_status_update().status);
        return out;
    }
    // The final statuses seen so far (`Success` or `Failure`).
    std::vector<Status_> finals() {
        std::vector<Status_> out;
        for (auto& s : statuses())
            if (!s.is_pending()) out.push_back(s);
        return out;
    }
    std::vector<double> progress() {
        std::vector<double> out;
        for (auto& s : statuses())
            if (s.is_pending()) out.push_back(*s.as_pending().progress);
        return out;
    }
    std::string failure() {
        auto f = finals();
        if (f.empty() || !f.back().is_failure()) return "";
        return f.back().as_failure().error;
    }
};

TEST_F(FeedbackReportTest, ReportThenArchiveUpload) {
    report_reply(200, R"({"reportId":"r1","attachmentUploadUrl":")" + server.base_url() +
                          R"(/upload?sig=1"})");
    server.set("PUT", "/upload", {.status = 200});
    send("  me@example.com ");
    ASSERT_TRUE(eventually([&] { return finals().size() == 1; }));
    EXPECT_TRUE(finals()[0].is_success()) << failure();
    EXPECT_EQ(progress(), (std::vector<double>{0.1, 0.3, 0.6}));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/feedback/report");
    EXPECT_FALSE(seen[0].header("Cookie"));
    EXPECT_EQ(seen[0].body.rfind(R"({"email":"me@example.com","type":"bug","severity":2,)", 0), 0u)
        << seen[0].body;
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].target, "/upload?sig=1");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/zip");
    EXPECT_FALSE(seen[1].header("Cookie"));
    EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(seen[1].body.size()));
    write_file(dir.path / "uploaded.zip", seen[1].body);
    EXPECT_EQ(zip_names(dir.path / "uploaded.zip"),
              (std::vector<std::string>{"logs/s1/main.log", "attachments/attach.txt"}));
    EXPECT_FALSE(fs::exists(dir.path / "temp" / "feedback.zip"));
}

TEST_F(FeedbackReportTest, RefusalsAndFailures) {
    struct Case {
        const char* what;
        int report_status;
        std::string report_body;
        std::string upload_url;
        int upload_status;
        std::string error;  // prefix of the final error
        std::vector<double> progress;
    };
    const std::string upload = server.base_url() + "/upload";
    for (const auto& c : std::vector<Case>{
             {"unauthorized", 401, "", "", 0, "Unauthorized", {0.1}},
             {"service error", 503, "down", "", 0, "Failed to send feedback", {0.1}},
             {"no upload address",
              200,
              R"({"reportId":"r","attachmentUploadUrl":null})",
              "",
              0,
              "No attachment upload URL received",
              {0.1, 0.3}},
             {"upload refused",
              200,
              "",
              upload,
              403,
              "Failed to upload feedback report archive: 403",
              {0.1, 0.3, 0.6}},
             // An address from the network that is neither https nor loopback is never spoken to.
             {"plain http elsewhere", 200, "", "http://example.com/upload", 0, "", {0.1, 0.3, 0.6}},
         }) {
        SCOPED_TRACE(c.what);
        restart();
        server.clear_requests();
        std::string body = c.report_body;
        if (body.empty() && c.report_status == 200)
            body = R"({"reportId":"r","attachmentUploadUrl":")" + c.upload_url + "\"}";
        report_reply(c.report_status, body);
        server.set("PUT", "/upload", {.status = c.upload_status});
        send();
        ASSERT_TRUE(eventually([&] { return finals().size() == 1; }));
        EXPECT_EQ(failure().rfind(c.error, 0), 0u) << failure();
        EXPECT_FALSE(failure().empty());
        EXPECT_EQ(progress(), c.progress);
        EXPECT_FALSE(fs::exists(dir.path / "temp" / "feedback.zip"));
        if (c.upload_url.rfind("http://example.com", 0) == 0) {
            for (const auto& r : server.requests()) EXPECT_NE(r.method, "PUT");
        }
        if (c.report_status == 401)
            EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to send feedback: unauthorized"));
        if (c.upload_status == 403)
            EXPECT_TRUE(logs.contains(log::Level::Info, "Feedback report archive uploaded: 403"));
    }
}

TEST_F(FeedbackReportTest, TwoReportsInARowBothUploadWholeArchives) {
    report_reply(200,
                 R"({"reportId":"r","attachmentUploadUrl":")" + server.base_url() + R"(/upload"})");
    // A slow upload answer keeps the first archive in use while the second report starts.
    server.set("PUT", "/upload", {.status = 200, .delay_seconds = 0.3});
    send();
    send();
    ASSERT_TRUE(eventually([&] { return finals().size() == 2; }));
    for (auto& f : finals()) EXPECT_TRUE(f.is_success()) << failure();
    int uploads = 0;
    for (const auto& r : server.requests()) {
        if (r.method != "PUT") continue;
        write_file(dir.path / "u.zip", r.body);
        EXPECT_EQ(zip_names(dir.path / "u.zip").size(), 2u);
        ++uploads;
    }
    EXPECT_EQ(uploads, 2);
    EXPECT_FALSE(fs::exists(dir.path / "temp" / "feedback.zip"));
}

}  // namespace
}  // namespace velmora::account_actor
