#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support.hpp"
#include "velmora/error_reporting/crash_file.hpp"
#include "velmora/error_reporting/error_reporting.hpp"

extern char** environ;

namespace velmora::error_reporting {
namespace {

using namespace testing;

// Runs the crash child and returns its wait status.
int run_child(const std::string& how, const std::string& service, const std::filesystem::path& xdg,
              const std::string& dsn, const std::string& panic_message = "worker gave up") {
    const std::string program =
        (std::filesystem::path(VELMORA_BIN_DIR) / "velmora-crash-child").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("VELMORA_CRASH_REPORT_DSN="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + xdg.string());
    env.push_back("VELMORA_CRASH_REPORT_DSN=" + dsn);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program, how, service, panic_message};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A loopback port where nothing listens.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<CrashReportingGuard> start_main(const std::string& dsn,
                                              const std::filesystem::path& crashes,
                                              bool send_pending) {
    CrashReportingOptions options;
    options.dsn = dsn;
    options.crash_directory = crashes;
    options.send_pending_crashes = send_pending;
    return init_crash_reporting({"0.14.1", "main", true}, options);
}

TEST(CrashFiles, EachHandledSignalLeavesOneFileThatTheNextMainStartSends) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("POST", envelope_path(), {200, {}, "{}"});
    TempDir xdg;
    const auto crashes = xdg.path / "velmora" / "crashes";
    const std::pair<const char*, int> signals[] = {
        {"SEGV", SIGSEGV}, {"BUS", SIGBUS},   {"ILL", SIGILL}, {"FPE", SIGFPE},
        {"ABRT", SIGABRT}, {"TRAP", SIGTRAP}, {"SYS", SIGSYS},
    };
    std::set<std::filesystem::path> seen;
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        const int status = run_child(name, "task_worker", xdg.path, loopback_dsn(server));
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), number);
        const auto files = pending_crash_files(crashes);
        ASSERT_EQ(files.size(), seen.size() + 1);
        std::filesystem::path fresh;
        for (const auto& f : files)
            if (!seen.count(f)) fresh = f;
        seen.insert(fresh);
        struct stat file_stat {
        }, dir_stat{};
        ASSERT_EQ(stat(fresh.c_str(), &file_stat), 0);
        ASSERT_EQ(stat(crashes.c_str(), &dir_stat), 0);
        EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
        EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);
        auto crash = parse_crash_file(read_text(fresh));
        ASSERT_TRUE(crash.ok()) << crash.error().chain_text();
        EXPECT_EQ(crash->signal, number);
        EXPECT_EQ(crash->service, "task_worker");
        EXPECT_EQ(crash->release, "0.14.1");
        EXPECT_EQ(crash->thread_name, "crasher");
        EXPECT_EQ(crash->timezone, machine_timezone());
        ASSERT_EQ(crash->breadcrumbs.size(), 2u);
        EXPECT_EQ(crash->breadcrumbs[0].message, "about to fail");
        EXPECT_EQ(crash->breadcrumbs[1].message, std::string("failing now by ") + name);
        EXPECT_EQ(crash->breadcrumbs[1].level, Level::Warning);
        EXPECT_FALSE(crash->frames.empty());
        EXPECT_NE(crash->maps.find("velmora-crash-child"), std::string::npos);
    }

    // The next main start sends them in the background, each as a fatal event of its service.
    auto guard = start_main(loopback_dsn(server), crashes, true);
    ASSERT_TRUE(eventually([&] { return received_events(server).size() == 7; }));
    ASSERT_TRUE(eventually([&] { return pending_crash_files(crashes).empty(); }));
    std::set<std::string> types;
    for (const auto& event : received_events(server)) {
        EXPECT_EQ(text_at(event, {"level"}), "fatal");
        EXPECT_EQ(text_at(event, {"tags", "service"}), "task_worker");
        EXPECT_EQ(text_at(event, {"release"}), "0.14.1");
        const auto& record = event.find("exception")->find("values")->as_array().at(0);
        const std::string type = text_at(record, {"type"});
        types.insert(type);
        bool named = false;
        for (const auto& frame : record.find("stacktrace")->find("frames")->as_array()) {
            if (text_at(frame, {"function"}).find("die_by") != std::string::npos) {
                named = true;
                EXPECT_NE(text_at(frame, {"package"}).find("velmora-crash-child"),
                          std::string::npos);
                EXPECT_NE(text_at(frame, {"module_offset"}), "<missing>");
            }
        }
        EXPECT_TRUE(named) << type;
        EXPECT_EQ(event.find("breadcrumbs")->find("values")->as_array().size(), 2u);
        EXPECT_FALSE(event.find("debug_meta")->find("images")->as_array().empty());
    }
    EXPECT_EQ(types, (std::set<std::string>{"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT",
                                            "SIGTRAP", "SIGSYS"}));
    // Nothing is left to send.
    server.clear_requests();
    EXPECT_EQ(send_pending_crash_files(std::chrono::seconds(5), true), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST(CrashFiles, AStackOverflowOnAThreadThatNeverLoggedLeavesAFile) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    TempDir xdg;
    const auto crashes = xdg.path / "velmora" / "crashes";
    const int status = run_child("OVERFLOW", "playback", xdg.path, loopback_dsn(server));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto files = pending_crash_files(crashes);
    ASSERT_EQ(files.size(), 1u);
    auto crash = parse_crash_file(read_text(*files.begin()));
    ASSERT_TRUE(crash.ok()) << crash.error().chain_text();
    EXPECT_EQ(crash->signal, SIGSEGV);
    EXPECT_EQ(crash->thread_name, "overflower");
    EXPECT_TRUE(crash->breadcrumbs.empty());
}

TEST(CrashFiles, APanicIsReportedOnceAsAFatalEventWithoutACrashFile) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("POST", envelope_path(), {200, {}, "{}"});
    TempDir xdg;
    const int status = run_child("PANIC", "player", xdg.path, loopback_dsn(server));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const auto events = received_events(server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_at(events[0], {"level"}), "fatal");
    EXPECT_EQ(text_at(events[0], {"tags", "service"}), "player");
    const auto& record = events[0].find("exception")->find("values")->as_array().at(0);
    EXPECT_EQ(text_at(record, {"type"}), "panic");
    EXPECT_EQ(text_at(record, {"value"}), "worker gave up");
    EXPECT_TRUE(pending_crash_files(xdg.path / "velmora" / "crashes").empty());

    // The playback service's disconnect panic is dropped by the filter, and its abort leaves
    // no crash file either.
    server.clear_requests();
    const int dropped = run_child("PANIC", "playback", xdg.path, loopback_dsn(server),
                                  "send failed: channel disconnected");
    ASSERT_TRUE(WIFSIGNALED(dropped));
    EXPECT_EQ(WTERMSIG(dropped), SIGABRT);
    EXPECT_TRUE(received_events(server).empty());
    EXPECT_TRUE(pending_crash_files(xdg.path / "velmora" / "crashes").empty());
}

TEST(CrashFiles, AFailedSendKeepsTheNewest20) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    TempDir xdg;
    const auto crashes = xdg.path / "velmora" / "crashes";
    ASSERT_TRUE(WIFSIGNALED(run_child("SEGV", "local_capture", xdg.path, loopback_dsn(server))));
    const auto files = pending_crash_files(crashes);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(files[0]);
    std::filesystem::remove(files[0]);
    for (int i = 0; i < 25; ++i)
        std::ofstream(crashes / (std::to_string(1000000 + i) + "-1.crash")) << text;
    // A claim left by a process that has ended goes back to the queue.
    std::ofstream(crashes / "2000000-1.crash.sending-999999999") << text;

    const std::string unreachable = "http://" + std::string(kKey) +
                                    "@127.0.0.1:" + std::to_string(closed_port()) + "/" + kProject;
    {
        auto guard = start_main(unreachable, crashes, false);
        EXPECT_EQ(send_pending_crash_files(std::chrono::seconds(20), true), 20u);
    }
    auto left = pending_crash_files(crashes);
    ASSERT_EQ(left.size(), 20u);
    EXPECT_EQ(left.front().filename(), "1000006-1.crash");
    EXPECT_EQ(left.back().filename(), "2000000-1.crash");

    server.set("POST", envelope_path(), {500, {}, "no"});
    auto guard = start_main(loopback_dsn(server), crashes, false);
    EXPECT_EQ(send_pending_crash_files(std::chrono::seconds(20), true), 20u);
    // Any answer counts as delivered.
    EXPECT_TRUE(pending_crash_files(crashes).empty());
    EXPECT_EQ(received_events(server).size(), 20u);
    EXPECT_EQ(text_at(received_events(server)[0], {"tags", "service"}), "local_capture");
}

}  // namespace
}  // namespace velmora::error_reporting
