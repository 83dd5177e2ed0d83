#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "velmora/log/file_output.hpp"
#include "velmora/log/record.hpp"

// Records written into a session log file from 8 threads, against bare write(2) calls of the
// same lines on one shared descriptor. The difference is what the file output adds: the
// timestamp, the JSON escaping of the message and the lock that keeps lines whole.

namespace {

namespace fs = std::filesystem;

constexpr const char* kMessage =
    "Sending media update for source \"camera-1\": 1920x1080 @ 30 fps, took 3 ms";

struct Session {
    fs::path dir;
    std::unique_ptr<velmora::log::FileOutput> output;
    int raw_fd = -1;
    std::string raw_line;

    Session() {
        std::string pattern = (fs::temp_directory_path() / "velmora-log-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Session() {
        output.reset();
        if (raw_fd >= 0) ::close(raw_fd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Session* g_session = nullptr;

void set_up_file_output() {
    g_session = new Session();
    auto out = velmora::log::open_log_file(
        {velmora::log::LevelFilter::Info, "local_capture", g_session->dir});
    if (!out) std::abort();
    g_session->output = std::move(out).value();
}

void set_up_raw() {
    g_session = new Session();
    g_session->raw_fd = ::open((g_session->dir / "raw.log").c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    velmora::log::append_record_line(g_session->raw_line, 1700000000123, 3, kMessage);
    g_session->raw_line.push_back('\n');
}

void tear_down() {
    delete g_session;
    g_session = nullptr;
}

void log_write_file_output(benchmark::State& state) {
    if (state.thread_index() == 0) set_up_file_output();
    for (auto _ : state) {
        g_session->output->log(
            velmora::log::Record{velmora::log::Level::Info, "velmora::capture", kMessage});
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) tear_down();
}

void log_write_baseline_write(benchmark::State& state) {
    if (state.thread_index() == 0) set_up_raw();
    for (auto _ : state) {
        const std::string& line = g_session->raw_line;
        benchmark::DoNotOptimize(::write(g_session->raw_fd, line.data(), line.size()));
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) tear_down();
}

}  // namespace

BENCHMARK(log_write_file_output)
    ->Name("log_write/file_output")
    ->Threads(8)
    ->UseRealTime()
    ->Iterations(50000);
BENCHMARK(log_write_baseline_write)
    ->Name("log_write/baseline_write")
    ->Threads(8)
    ->UseRealTime()
    ->Iterations(50000);
