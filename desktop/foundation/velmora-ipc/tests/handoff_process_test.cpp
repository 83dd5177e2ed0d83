// The second launch end to end: the real executable against a lock held here and a listener
// that records the frames it receives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/ipc/frame.hpp"
#include "velmora/named_lock/named_lock.hpp"
#include "velmora/named_lock/user_directory.hpp"

extern char** environ;

using namespace velmora;
using namespace velmora::ipc;
namespace fs = std::filesystem;

namespace {

class HandOffProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vhand-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        hold_single_instance_lock();
    }

    // This process stands in for the running main process: it holds the scope's lock.
    void hold_single_instance_lock() {
        guard_.reset();
        auto lock = named_lock::create_named_lock("velmora-single-instance-prod", false);
        ASSERT_TRUE(lock.ok()) << lock.error().text();
        auto guard = named_lock::try_lock_named_lock(lock.value());
        ASSERT_TRUE(guard.ok()) << guard.error().text();
        guard_.emplace(std::move(guard).value());
    }
    void TearDown() override {
        guard_.reset();
        fs::remove_all(root_);
    }

    // Listens on the main socket and collects every frame body of one connection.
    void listen() {
        listener_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto dir = named_lock::user_runtime_directory();
        ASSERT_TRUE(dir.ok()) << dir.error().full_text();
        const std::string path = (*dir / "prod-velmora_main.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(listener_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener_fd_, 4), 0);
        reader_ = std::thread([this] {
            const int fd = ::accept4(listener_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            asio::io_context io;
            Socket socket(io);
            socket.assign(asio::local::stream_protocol(), fd);
            FrameReader reader(FrameSide::Main);
            for (;;) {
                auto body = reader.next_blocking(socket);
                if (!body.ok()) break;
                frames_.emplace_back(body->view());
            }
        });
    }

    struct Run {
        int exit_code = -1;
        double seconds = 0;
        std::string output;
    };

    Run run_velmora(const std::string& target) {
        const std::string out = (root_ / "out.txt").string();
        std::vector<std::string> env = {
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "HOME=" + (root_ / "home").string(),
            "PATH=/usr/bin:/bin",
        };
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
        // A sanitizer build's suppressions must reach the program too.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(name + ("=" + std::string(value)));
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = std::string(VELMORA_BIN_DIR) + "/velmora";
        std::string arg = target;
        char* argv[] = {binary.data(), arg.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        Run run;
        if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            ADD_FAILURE() << "cannot start " << binary;
            return run;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        run.output = text.str();
        if (reader_.joinable()) reader_.join();
        return run;
    }

    // Every byte the process left in its log files.
    std::string log_files() {
        std::string all;
        if (!fs::exists(root_ / "data")) return all;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "data")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    // Stands in for the running main process without $XDG_RUNTIME_DIR, as the launches will run.
    void without_runtime_variable() {
        guard_.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        hold_single_instance_lock();
    }

    fs::path root_;
    std::optional<named_lock::NamedLockGuard> guard_;
    int listener_fd_ = -1;
    std::thread reader_;
    std::vector<std::string> frames_;
};

TEST_F(HandOffProcess, HandsTheProjectToTheRunningProcess) {
    listen();
    const Run run = run_velmora("My Project.vlprojbundle");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_GE(run.seconds, 2.9);
    EXPECT_EQ(
        frames_,
        (std::vector<std::string>{
            R"({"Register":0})",
            R"({"Payload":{"RequestOpenProject":{"project_path":"My Project.vlprojbundle"}}})"}));
    ::close(listener_fd_);
}

// Without $XDG_RUNTIME_DIR the lock and the socket sit in the data home; an "ipc" directory that
// others may enter, left there by an older version, is nobody's concern.
TEST_F(HandOffProcess, HandsOverWithoutARuntimeVariable) {
    without_runtime_variable();
    fs::create_directories(root_ / "data" / "velmora" / "ipc");
    fs::permissions(root_ / "data" / "velmora" / "ipc", fs::perms(0755));
    listen();
    const Run run = run_velmora("My Project.vlprojbundle");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(frames_.size(), 2u);
    ::close(listener_fd_);
}

TEST_F(HandOffProcess, FailsWithExitCodeThreeWithoutListener) {
    const Run run = run_velmora("My Project.vlprojbundle");
    EXPECT_EQ(run.exit_code, 3) << run.output;
    EXPECT_NE(log_files().find("Failed to send control requests to main instance: "),
              std::string::npos);
}

TEST_F(HandOffProcess, SignInTokenNeverReachesTheLogs) {
    listen();
    const std::string token = "tok-5e3c7a91f";
    const Run run = run_velmora("velmora://account/authorize/" + token);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The running process gets the link whole; the logs and the terminal only a masked one.
    ASSERT_EQ(frames_.size(), 2u);
    EXPECT_NE(frames_[1].find(token), std::string::npos);
    const std::string logs = log_files();
    EXPECT_NE(logs.find("Requesting open deep link: "), std::string::npos);
    EXPECT_EQ(logs.find(token), std::string::npos);
    EXPECT_EQ(run.output.find(token), std::string::npos);
    ::close(listener_fd_);
}

TEST_F(HandOffProcess, UpperCaseSignInLinkIsMaskedAsAProjectPath) {
    listen();
    const std::string token = "tok-9a1b2c3d4";
    const Run run = run_velmora("VELMORA://account/authorize/" + token);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string logs = log_files();
    EXPECT_NE(logs.find("Requesting open project: VELMORA://account/authorize/<redacted>"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find(token), std::string::npos);
    EXPECT_EQ(run.output.find(token), std::string::npos);
    ::close(listener_fd_);
}

}  // namespace
