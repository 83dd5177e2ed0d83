// The launcher's GIO back end on a private desktop: XDG homes whose default handler for web
// addresses and folders is a recorder script, and a private session bus where a stand-in file
// manager answers ShowItems.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "velmora/runtime/runtime.hpp"

extern char** environ;

namespace velmora::launcher_actor {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-desktop-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A child whose standard output is read line by line; ended by its pid.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stream_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stream_) std::fclose(stream_);
    }
    std::string line() {
        char buffer[1024];
        if (!stream_ || !std::fgets(buffer, sizeof buffer, stream_)) return "";
        std::string text(buffer);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
    FILE* stream_ = nullptr;
};

std::vector<std::string> lines_of(const fs::path& file, std::size_t at_least) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (lines.size() >= at_least) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

TEST(LauncherDesktop, AddressesFoldersAndFilesReachTheDesktop) {
    TempDir root;
    fs::path record = root.path / "opened.txt";
    fs::path shown = root.path / "shown.txt";
    fs::path script = root.path / "recorder.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root.path / "data/applications");
    fs::create_directories(root.path / "config");
    std::ofstream(root.path / "data/applications/velmora-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n"
           "NoDisplay=true\n";
    std::ofstream(root.path / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=velmora-test-recorder.desktop\n"
           "x-scheme-handler/http=velmora-test-recorder.desktop\n"
           "inode/directory=velmora-test-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (root.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root.path / "none").c_str(), 1);
    Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    std::string address = bus.line();
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    runtime::Runtime rt;
    auto desktop = gio_desktop();
    ASSERT_TRUE(
        open_with_default_handler(*desktop, "https://velmora.example/update?from=0.14.1").ok());
    EXPECT_EQ(lines_of(record, 1).at(0), "https://velmora.example/update?from=0.14.1");

    fs::path folder = root.path / "My Projects";
    fs::create_directory(folder);
    Status opened = rt.block_on(open_folder(desktop, folder));
    ASSERT_TRUE(opened.ok()) << opened.error().chain_text();
    // The handler takes local paths: GIO hands it the folder's path.
    EXPECT_EQ(lines_of(record, 2).at(1), folder.string());

    // No file manager on the bus: the folder of the file opens instead.
    fs::path file = folder / "Demo #1.mp4";
    std::ofstream(file) << "x";
    ASSERT_TRUE(rt.block_on(reveal_file_in_folder(desktop, file)).ok());
    EXPECT_EQ(lines_of(record, 3).at(2), folder.string());

    Child manager({std::string(VELMORA_FAKE_FILE_MANAGER), shown.string()});
    ASSERT_EQ(manager.line(), "ready");
    ASSERT_TRUE(rt.block_on(reveal_file_in_folder(desktop, file)).ok());
    EXPECT_EQ(lines_of(shown, 1).at(0), file_uri(file));
    EXPECT_EQ(lines_of(record, 3).size(), 3u);
}

}  // namespace
}  // namespace velmora::launcher_actor
