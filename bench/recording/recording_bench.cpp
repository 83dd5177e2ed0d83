// Ten seconds of a private 1920x1080 X server that a client animates whole, each content frame
// stamped with its number (sixteen black or white blocks along the top edge), recorded by:
//   record_1080p/service/<content fps>: the `local_capture` service, started by the local
//     capture actor of this process and recording the screen without previews;
//   record_1080p/baseline_ffmpeg_x11grab/<content fps>: ffmpeg grabbing the display at 60 fps
//     into libx264 (ultrafast, zerolatency, 30 Mbit/s, yuv420p) with the same fragmented MP4
//     flags.
// The time is the CPU time (user + system) of the recording process per recorded second. The
// counter `dropped` is the number of content frames missing from the decoded file: the stamps
// between the first and the last one seen that never appear.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "service/handle.hpp"
#include "service/types.hpp"
#include "support/quiet.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/testing/xvfb.hpp"

extern char** environ;

namespace {

using namespace velmora;
namespace fs = std::filesystem;
namespace lc = velmora::local_capture_actor;
using runtime::Task;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStampBits = 16;
constexpr int kStampHeight = 120;
constexpr double kRecordSeconds = 10;

// Draws frame after frame into a pixmap and copies it to a full-screen window in one request,
// so that a grab sees a whole frame or the one before. A late frame is drawn late, never
// skipped: consecutive stamps were all on screen.
class Animator {
public:
    Animator(const std::string& display, int fps) : fps_(fps) {
        thread_ = std::thread([this, display] { run(display); });
    }
    ~Animator() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(const std::string& display) {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, window, kWidth, kHeight);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, 0, nullptr);
        auto fill = [&](uint32_t color, int16_t x, int16_t y, uint16_t w, uint16_t h) {
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &color);
            xcb_rectangle_t r{x, y, w, h};
            xcb_poly_fill_rectangle(c, pixmap, gc, 1, &r);
        };
        const auto period = std::chrono::nanoseconds(1000000000 / fps_);
        auto next = std::chrono::steady_clock::now();
        for (uint32_t frame = 0; !stop_; ++frame) {
            // The whole picture changes: a colour that moves every frame, bands that slide.
            const uint32_t shade = (frame * 7) % 200 + 28;
            fill(shade << 16 | ((frame * 3) % 256) << 8 | (255 - shade), 0, 0, kWidth, kHeight);
            for (int band = 0; band < 8; ++band) {
                const int16_t x = static_cast<int16_t>((band * 240 + frame * 8) % kWidth);
                fill(0x808080 ^ (band * 0x151515), x, kStampHeight, 120, kHeight - kStampHeight);
            }
            const int block = kWidth / kStampBits;
            for (int bit = 0; bit < kStampBits; ++bit) {
                const bool on = (frame >> (kStampBits - 1 - bit)) & 1;
                fill(on ? 0xffffff : 0x000000, static_cast<int16_t>(bit * block), 0, block,
                     kStampHeight);
            }
            xcb_copy_area(c, pixmap, window, gc, 0, 0, 0, 0, kWidth, kHeight);
            // Waits until the server has drawn it.
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            next = std::max(next + period, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
        xcb_disconnect(c);
    }

    int fps_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The stamps of every frame of a recorded file, read from a grey 16x1 picture of its top edge.
std::size_t dropped_frames(const fs::path& file) {
    const std::string command =
        "ffmpeg -v error -i '" + file.string() + "' -vf crop=" + std::to_string(kWidth) + ":" +
        std::to_string(kStampHeight) + ":0:0,scale=" + std::to_string(kStampBits) +
        ":1:flags=area,format=gray -f rawvideo -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return SIZE_MAX;
    std::set<uint32_t> seen;
    unsigned char row[kStampBits];
    while (std::fread(row, 1, kStampBits, pipe) == kStampBits) {
        uint32_t stamp = 0;
        for (int bit = 0; bit < kStampBits; ++bit) stamp = stamp << 1 | (row[bit] >= 128);
        seen.insert(stamp);
    }
    ::pclose(pipe);
    if (seen.empty()) return SIZE_MAX;
    return (*seen.rbegin() - *seen.begin() + 1) - seen.size();
}

double seconds_of(const struct timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
double cpu_of(const struct rusage& usage) {
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

struct Display {
    testing::Xvfb xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    fs::path dir =
        fs::temp_directory_path() / ("velmora-bench-recording-" + std::to_string(::getpid()));
    Display() {
        fs::create_directories(dir);
        if (xvfb.ready()) ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    }
    ~Display() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
Display& display() {
    static Display d;
    return d;
}

struct Outcome {
    double recorded_seconds = 0;
    std::optional<pid_t> service;
    bool ok = false;
};

// The `local_capture` service this process started (our child whose command line names it).
std::optional<pid_t> capture_service_pid() {
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent != self) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find(std::string(service::kLocalCapture)) != std::string::npos)
            return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

// The CPU time of the ended service: reaped here when nobody has yet, else taken from the
// children's total once its reaping has counted there. None when neither happens in 10 s.
std::optional<double> service_cpu(pid_t pid, double children_before) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        struct rusage usage {};
        const pid_t reaped = ::wait4(pid, &status, WNOHANG, &usage);
        if (reaped == pid) return cpu_of(usage);
        if (reaped < 0) {
            struct rusage children {};
            ::getrusage(RUSAGE_CHILDREN, &children);
            if (cpu_of(children) > children_before) return cpu_of(children) - children_before;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// One take of the screen: started once the service is ready, stopped 10 s after the first
// `Recording` status, ended when its media is finalised; the service is then shut down and
// reaped, so that its CPU time is counted among this process's children.
Task<Outcome> record_with_service(fs::path out, fs::path socket) {
    Outcome outcome;
    auto opening = ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(socket.string()));
    auto manager = co_await std::move(opening);
    if (!manager.ok()) co_return outcome;
    auto commands = runtime::channel<store::GenericCommand>(1024);
    lc::LocalCaptureActorContext context;
    context.spawn = lc::real_capture_service(*manager);
    context.commands = commands.sender;
    context.store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    lc::LocalCaptureActorHandle actor =
        lc::create_local_capture_actor(runtime::Executor::current(), std::move(context));
    auto events = actor.subscribe();

    app::LocalCaptureRecordingOptions options;
    options.context = {"project", "scene", "take"};
    options.destination_ids.insert_or_assign("screen", "screen");
    options.destination_paths.insert_or_assign("screen", out.string());
    std::vector<store::SourceSpec> sources{
        store::SourceSpec{"screen", store::SourceConfiguration::make_screen({std::nullopt})}};
    auto starting = actor.start_recording(sources, options);
    if (!(co_await std::move(starting)).ok()) co_return outcome;

    const auto deadline = runtime::steady_clock().now() + std::chrono::seconds(60);
    std::optional<runtime::TimePoint> stop_at;
    bool stopped = false;
    for (bool running = true; running;) {
        while (commands.receiver.try_recv()) {
        }
        const auto wake = stop_at && !stopped ? std::min(*stop_at, deadline) : deadline;
        auto next = co_await runtime::select(events.on_recv(), runtime::on_deadline(wake));
        if (next.index() == 1) {
            if (runtime::steady_clock().now() >= deadline) break;
            stopped = true;
            auto stopping = actor.stop_recording();
            (void)co_await std::move(stopping);
            continue;
        }
        auto item = std::get<0>(std::move(next));
        if (std::holds_alternative<runtime::Closed>(item)) break;
        if (std::holds_alternative<runtime::Lagged>(item)) continue;
        auto& event = std::get<0>(item);
        if (auto* status = std::get_if<lc::StatusEvent>(&event)) {
            if (status->status && status->status->is_recording() && !stop_at) {
                outcome.service = capture_service_pid();
                stop_at = runtime::steady_clock().now() +
                          std::chrono::duration_cast<runtime::Duration>(
                              std::chrono::duration<double>(kRecordSeconds));
            }
        } else if (auto* finalized = std::get_if<lc::MediasFinalized>(&event)) {
            for (const auto& update : finalized->updates) {
                if (update.duration) {
                    outcome.recorded_seconds = *update.duration;
                    outcome.ok = true;
                    running = false;
                }
            }
        } else if (std::holds_alternative<lc::ServiceCrashed>(event)) {
            break;
        }
    }
    auto ending = actor.shutdown();
    co_await std::move(ending);
    co_return outcome;
}

void BM_Service(benchmark::State& state) {
    Display& d = display();
    if (!d.xvfb.ready()) {
        state.SkipWithError("no X server");
        return;
    }
    log::set_max_level(log::LevelFilter::Off);
    service::set_service_executable(VELMORA_BINARY);
    Animator animator(d.xvfb.display(), static_cast<int>(state.range(0)));
    std::size_t dropped = 0;
    for (auto _ : state) {
        const fs::path out = d.dir / "service.mp4";
        fs::remove(out);
        struct rusage before {};
        ::getrusage(RUSAGE_CHILDREN, &before);
        Outcome outcome;
        std::optional<double> cpu;
        {
            bench::Quiet quiet;
            {
                runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
                outcome = rt.block_on(record_with_service(out, d.dir / "main.sock"));
            }
            if (outcome.service) cpu = service_cpu(*outcome.service, cpu_of(before));
        }
        if (!outcome.ok || outcome.recorded_seconds <= 0 || !cpu) {
            state.SkipWithError("the take failed");
            return;
        }
        state.SetIterationTime(*cpu / outcome.recorded_seconds);
        dropped = dropped_frames(out);
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_Service)
    ->Name("record_1080p/service")
    ->Arg(60)
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BaselineFfmpeg(benchmark::State& state) {
    Display& d = display();
    if (!d.xvfb.ready()) {
        state.SkipWithError("no X server");
        return;
    }
    Animator animator(d.xvfb.display(), static_cast<int>(state.range(0)));
    std::size_t dropped = 0;
    for (auto _ : state) {
        const fs::path out = d.dir / "ffmpeg.mp4";
        std::vector<std::string> args = {"ffmpeg",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "x11grab",
                                         "-framerate",
                                         "60",
                                         "-video_size",
                                         "1920x1080",
                                         "-i",
                                         d.xvfb.display(),
                                         "-t",
                                         "10",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-tune",
                                         "zerolatency",
                                         "-b:v",
                                         "30M",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-movflags",
                                         "frag_keyframe+empty_moov",
                                         "-frag_duration",
                                         "1000000",
                                         out.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        struct rusage usage {};
        const pid_t waited = spawned == 0 ? ::wait4(pid, &status, 0, &usage) : -1;
        if (spawned != 0 || waited != pid || status != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        // The duration of the file as recorded.
        double seconds = 0;
        const std::string probe =
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out.string() + "'";
        if (FILE* pipe = ::popen(probe.c_str(), "r")) {
            if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
            ::pclose(pipe);
        }
        if (seconds <= 0) {
            state.SkipWithError("no duration");
            return;
        }
        state.SetIterationTime(cpu_of(usage) / seconds);
        dropped = dropped_frames(out);
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_BaselineFfmpeg)
    ->Name("record_1080p/baseline_ffmpeg_x11grab")
    ->Arg(60)
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
