#pragma once

// A private PulseAudio server for one test process: a null sink `velmora_test` whose monitor is
// remapped as the source `velmora_mic`, and a player that writes a sine into the sink.

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::capture::test {

class PulseServer {
public:
    PulseServer() {
        char pattern[] = "/tmp/velmora-pulse-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        server_ = "unix:" + dir_ + "/pulse/native";
        setenv("PULSE_SERVER", server_.c_str(), 1);
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=no",
                                         "-L",
                                         "module-native-protocol-unix"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 250 && pid_ > 0; ++i) {
            if (run("pactl info")) {
                ready_ = run("pactl load-module module-null-sink sink_name=velmora_test") &&
                         run("pactl load-module module-remap-source "
                             "master=velmora_test.monitor source_name=velmora_mic");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PulseServer() {
        stop_sine();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    bool ready() const { return ready_; }
    // "unix:<socket>", also this process's PULSE_SERVER.
    const std::string& server() const { return server_; }

    // Plays a 440 Hz sine of amplitude 0.5 into velmora_test until stopped.
    void play_sine() {
        playing_ = true;
        player_ = std::thread([this] {
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
            pa_simple* s = pa_simple_new(nullptr, "test", PA_STREAM_PLAYBACK, "velmora_test",
                                         "sine", &spec, nullptr, nullptr, nullptr);
            if (!s) return;
            std::vector<float> chunk(480 * 2);
            std::uint64_t n = 0;
            while (playing_) {
                for (std::size_t i = 0; i < 480; ++i, ++n) {
                    float v = 0.5f * std::sin(2.0 * M_PI * 440.0 * double(n) / 48000.0);
                    chunk[2 * i] = v;
                    chunk[2 * i + 1] = v;
                }
                if (pa_simple_write(s, chunk.data(), chunk.size() * 4, nullptr) < 0) break;
            }
            pa_simple_free(s);
        });
    }
    void stop_sine() {
        playing_ = false;
        if (player_.joinable()) player_.join();
    }

    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    std::string dir_;
    std::string server_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::atomic<bool> playing_{false};
    std::thread player_;
};

}  // namespace velmora::capture::test
