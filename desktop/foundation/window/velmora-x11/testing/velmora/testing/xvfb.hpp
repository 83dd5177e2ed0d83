#pragma once

// A private X server for one test or benchmark: `Xvfb -displayfd` picks a free display number,
// the helper waits until `xdpyinfo` answers, and the server is ended by its pid on destruction.
// Nothing already running is assumed or touched.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {

class Xvfb {
public:
    explicit Xvfb(std::string screen = "1280x800x24", std::vector<std::string> extra = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's write end keeps its number; only the read end is closed there.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Without -noreset the server starts over whenever its last client leaves (the
        // readiness probe below is one), and a client that connects meanwhile is dropped.
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        for (auto& e : extra) args.push_back(e);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        for (int i = 0; i < 250; ++i) {
            if (run_quiet("xdpyinfo -display " + display_)) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Xvfb() { stop(); }
    // Ends the server (by its pid) and waits for it; a process that leaves through `_exit`,
    // where no destructor runs, calls this first.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            ready_ = false;
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

    static bool run_quiet(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    bool ready_ = false;
};

// One server for the whole test process (GTK opens one display per process), with DISPLAY set
// to it. Started on first use; ended when the process exits normally (a process that ends
// through `_exit` calls stop() first).
inline Xvfb& process_xvfb() {
    static Xvfb server;
    static const bool exported = [] {
        if (server.ready()) setenv("DISPLAY", server.display().c_str(), 1);
        return true;
    }();
    (void)exported;
    return server;
}

}  // namespace velmora::testing
