// `velmora main` as a user starts it: a private X server, HOME and XDG directories; the window
// maps, the IPC listener runs, the registration files are written, a second launch hands over,
// another scope runs beside it, and SIGTERM ends it cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything the program wrote: its standard error and its log files.
std::string all_logs(const fs::path& dir) {
    std::string text = read(dir / "stderr");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / "data", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().string().find("log") != std::string::npos)
            text += read(it->path());
    }
    return text;
}

class Program {
public:
    Program(const fs::path& dir, const std::string& display, std::vector<std::string> args,
            const std::string& scope = "prod", const std::string& name = "main") {
        fs::create_directories(dir);
        std::vector<std::string> env = {"DISPLAY=" + display,
                                        "HOME=" + dir.string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                        "VELMORA_EXECUTION_SCOPE=" + scope,
                                        "NO_COLOR=1"};
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(name + ("=" + std::string(value)));
        }
        args.insert(args.begin(), VELMORA_BINARY);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2,
                                         (dir / (name == "main" ? "stderr" : name)).c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawn(&pid_, VELMORA_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit code, or -1 when it has not ended within `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// `velmora service` processes whose environment names `home` as HOME (started by the run).
int services_with_home(const fs::path& home) {
    const std::string wanted = "HOME=" + home.string();
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string command = read(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(" service") == std::string::npos) continue;
        const std::string environment = read(entry.path() / "environ");
        std::size_t at = 0;
        while (at < environment.size()) {
            std::size_t end = environment.find('\0', at);
            if (end == std::string::npos) end = environment.size();
            if (environment.compare(at, end - at, wanted) == 0) ++count;
            at = end + 1;
        }
    }
    return count;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(MainRole, StartsRegistersHandsOverAndEndsOnSigterm) {
    velmora::testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready());
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("velmora-main-" + std::to_string(getpid()));
    fs::remove_all(dir);
    {
        Program main(dir, xvfb.display(), {"main"});
        ASSERT_GT(main.pid(), 0);
        ASSERT_TRUE(velmora::testing::Xvfb::run_quiet(
            "timeout 90 env DISPLAY=" + xvfb.display() +
            " xdotool search --sync --onlyvisible --pid " + std::to_string(main.pid())))
            << all_logs(dir);
        EXPECT_TRUE(wait_for([&] {
            return all_logs(dir).find("Service IPC listener started on: prod-velmora_main.sock") !=
                   std::string::npos;
        })) << all_logs(dir);
        EXPECT_TRUE(fs::exists(dir / "data/applications/velmora.desktop"));
        EXPECT_TRUE(fs::exists(dir / "data/applications/velmora-project.desktop"));
        EXPECT_NE(read(dir / "config/mimeapps.list").find("application/x-velmora-project="),
                  std::string::npos);

        // A second launch hands its project over and ends.
        Program second(dir, xvfb.display(), {"main", (dir / "x.vlproj").string()}, "prod",
                       "second");
        EXPECT_EQ(second.wait(30s), 0) << read(dir / "second");

        // Another scope is a main process of its own.
        Program dev(dir / "dev", xvfb.display(), {"main"}, "dev");
        ASSERT_TRUE(velmora::testing::Xvfb::run_quiet(
            "timeout 90 env DISPLAY=" + xvfb.display() +
            " xdotool search --sync --onlyvisible --pid " + std::to_string(dev.pid())));
        kill(dev.pid(), SIGTERM);
        EXPECT_EQ(dev.wait(8s), 0);

        const auto asked = std::chrono::steady_clock::now();
        kill(main.pid(), SIGTERM);
        EXPECT_EQ(main.wait(8s), 0) << all_logs(dir);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
        const std::string logs = all_logs(dir);
        EXPECT_NE(logs.find("Eventloop ended, waiting for clean runtime shutdown..."),
                  std::string::npos);
        EXPECT_NE(logs.find("Exiting the main process"), std::string::npos);
    }
    EXPECT_EQ(services_with_home(dir), 0) << "a service of the run outlived it";
    fs::remove_all(dir);
}

// A project named on the command line that does not exist yet: its bundle folder is made,
// the project created in it and prepared, and what was saved reads back after SIGTERM.
TEST(MainRole, CreatesAMissingBundleNamedOnTheCommandLine) {
    velmora::testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready());
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("velmora-main-create-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path bundle = dir / "new.vlprojbundle";
    {
        Program main(dir, xvfb.display(), {"main", "--create-if-not-exist", bundle.string()});
        ASSERT_GT(main.pid(), 0);
        EXPECT_TRUE(wait_for([&] {
            return all_logs(dir).find("Project registered by the store") != std::string::npos;
        })) << all_logs(dir);
        EXPECT_NE(all_logs(dir).find("Preparing project: "), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(bundle / "project.vlproj"));
        EXPECT_TRUE(fs::is_directory(bundle / "medias"));
        kill(main.pid(), SIGTERM);
        EXPECT_EQ(main.wait(8s), 0) << all_logs(dir);
    }
    const std::string load = "'" + (fs::path(VELMORA_BIN_DIR) / "velmora-dev").string() +
                             "' project-db load '" + (bundle / "project.vlproj").string() + "' >'" +
                             (dir / "loaded.json").string() + "' 2>&1";
    EXPECT_EQ(std::system(load.c_str()), 0) << read(dir / "loaded.json");
    EXPECT_NE(read(dir / "loaded.json").find("\"name\":\"Untitled\""), std::string::npos)
        << read(dir / "loaded.json");
    EXPECT_EQ(services_with_home(dir), 0) << "a service of the run outlived it";
    fs::remove_all(dir);
}

}  // namespace
