// `velmora-dev recording take`: the local capture actor with its real service. Previews the
// chosen sources, starts a take into DIR once the service is ready, and stops, pauses,
// resumes or kills it at times counted from the first `Recording` status.
//
//   take --out DIR [--screen ID [--region X,Y,W,H]] [--camera ID] [--microphone ID] [--cursor]
//        [--seconds S] [--pause-at A --resume-at B] [--kill-at T]
//   out: status <text> (per change) | command <tag> | medias <updates JSON>
//        | error <source|-> <debug> | crashed | killed <pid> | previews video=<n> audio=<n>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "output.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "service/types.hpp"
#include "stderr_sink.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::dev {

namespace {

namespace fs = std::filesystem;

// This tool's own standard output. The services it starts inherit descriptor 1 and write their
// terminal log there, so descriptor 1 is pointed at standard error and these lines go to a copy
// of the original.
std::FILE* answer = stdout;
int emit(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), answer);
    std::fflush(answer);
    return 0;
}
namespace lc = velmora::local_capture_actor;
using runtime::Task;

struct Options {
    fs::path out;
    std::optional<std::string> screen;
    std::optional<store::ScreenRegion> region;
    std::optional<std::string> camera;
    std::optional<std::string> microphone;
    bool cursor = false;
    double seconds = 3;
    std::optional<double> pause_at;
    std::optional<double> resume_at;
    std::optional<double> kill_at;
};

std::optional<store::ScreenRegion> parse_region(const std::string& text) {
    store::ScreenRegion r{};
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height) != 4)
        return std::nullopt;
    return r;
}

struct Take {
    Options options;
    lc::LocalCaptureActorHandle actor;
    std::vector<store::SourceSpec> specs;
    app::LocalCaptureRecordingOptions recording;
    std::size_t video_previews = 0;
    std::size_t audio_previews = 0;
};

Task<void> print_commands(runtime::Receiver<store::GenericCommand> commands) {
    for (;;) {
        auto receiving = commands.recv();
        std::optional<store::GenericCommand> command = co_await std::move(receiving);
        if (!command) break;
        emit("command " + std::string(store::command_kind_tag(command->kind)));
    }
}

std::string updates_json(const std::vector<app::MediaUpdate>& updates) {
    std::string out = "[";
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (i > 0) out += ",";
        out += service::to_json_text(updates[i]);
    }
    return out + "]";
}

// Runs the take's script: Ready → start; from the first Recording: pause, resume, kill, stop.
// Ends on the finished media, a crash, or the overall deadline.
Task<int> run_take(Take& take) {
    auto events = take.actor.subscribe();
    auto previewing = take.actor.start_preview(take.specs);
    Status previewed = co_await std::move(previewing);
    if (!previewed.ok()) co_return print_error(previewed.error().message());

    const auto began = runtime::steady_clock().now();
    const auto deadline = began + std::chrono::duration_cast<runtime::Duration>(
                                      std::chrono::duration<double>(take.options.seconds + 40));
    std::optional<runtime::TimePoint> recording_since;
    bool started = false, paused = false, resumed = false, killed = false, stopped = false;
    std::string last_status;
    int code = 0;
    auto at = [&](double seconds) {
        return *recording_since + std::chrono::duration_cast<runtime::Duration>(
                                      std::chrono::duration<double>(seconds));
    };
    for (bool running = true; running;) {
        // The next scripted instant, once recording.
        std::optional<runtime::TimePoint> next_step;
        if (recording_since) {
            if (take.options.pause_at && !paused)
                next_step = at(*take.options.pause_at);
            else if (take.options.resume_at && !resumed)
                next_step = at(*take.options.resume_at);
            else if (take.options.kill_at && !killed)
                next_step = at(*take.options.kill_at);
            else if (!stopped)
                next_step = at(take.options.seconds);
        }
        const auto wake = next_step ? std::min(*next_step, deadline) : deadline;
        auto next = co_await runtime::select(events.on_recv(), runtime::on_deadline(wake));
        const auto now = runtime::steady_clock().now();
        if (next.index() == 1) {
            if (now >= deadline) {
                print_error("the take did not finish in time");
                code = 1;
                break;
            }
            if (take.options.pause_at && !paused) {
                paused = true;
                auto pausing = take.actor.pause_recording();
                (void)co_await std::move(pausing);
            } else if (take.options.resume_at && !resumed) {
                resumed = true;
                auto resuming = take.actor.resume_recording();
                (void)co_await std::move(resuming);
            } else if (take.options.kill_at && !killed) {
                killed = true;
                if (auto pid = child_process_with_argument(service::kLocalCapture)) {
                    ::kill(*pid, SIGKILL);
                    emit("killed " + std::to_string(*pid));
                } else {
                    print_error("no capture service to kill");
                }
            } else if (!stopped) {
                stopped = true;
                auto stopping = take.actor.stop_recording();
                (void)co_await std::move(stopping);
            }
            continue;
        }
        auto item = std::get<0>(std::move(next));
        if (std::holds_alternative<runtime::Closed>(item)) break;
        if (std::holds_alternative<runtime::Lagged>(item)) continue;
        auto& event = std::get<0>(item);
        if (std::holds_alternative<lc::VideoSampleEvent>(event)) {
            ++take.video_previews;
        } else if (std::holds_alternative<lc::AudioSampleEvent>(event)) {
            ++take.audio_previews;
        } else if (auto* status = std::get_if<lc::StatusEvent>(&event)) {
            const std::string text = status->status ? app::debug_text(*status->status) : "None";
            if (text != last_status) emit("status " + text);
            last_status = text;
            if (status->status && status->status->is_ready() && !started) {
                started = true;
                auto starting = take.actor.start_recording(take.specs, take.recording);
                Status sent = co_await std::move(starting);
                if (!sent.ok()) {
                    code = print_error(sent.error().message());
                    running = false;
                }
            }
            if (status->status && status->status->is_recording() && !recording_since)
                recording_since = now;
        } else if (auto* finalized = std::get_if<lc::MediasFinalized>(&event)) {
            emit("medias " + updates_json(finalized->updates));
            if (!finalized->updates.empty() && finalized->updates.front().duration) running = false;
        } else if (auto* error = std::get_if<lc::ErrorEvent>(&event)) {
            emit("error " + error->source.value_or("-") + " " +
                 (error->error ? app::debug_text(*error->error) : std::string("?")));
        } else if (std::holds_alternative<lc::ServiceCrashed>(event)) {
            emit("crashed");
            running = false;
        }
    }
    // Ends the previews; the session and its service end with them.
    auto ending = take.actor.stop_preview();
    (void)co_await std::move(ending);
    co_return code;
}

Task<int> record(Options options, std::vector<store::SourceSpec> specs,
                 app::LocalCaptureRecordingOptions recording, std::string dir) {
    ipc::IpcPortName socket = ipc::IpcPortName::file_path(dir + "/main.sock");
    auto opening = ipc::start_ipc_manager_on(socket);
    auto manager = co_await std::move(opening);
    if (!manager.ok()) co_return print_error(manager.error().chain_text());
    auto store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    auto commands = runtime::channel<store::GenericCommand>(64);
    (void)runtime::spawn(print_commands(std::move(commands.receiver)));
    lc::LocalCaptureActorContext context;
    context.spawn = lc::real_capture_service(*manager);
    context.pool = shared_pool::create_consumer_pool(execution_scope::current_execution_scope());
    context.commands = commands.sender;
    context.store = store;
    commands.sender.reset();
    Take take{std::move(options),
              lc::create_local_capture_actor(runtime::Executor::current(), std::move(context)),
              std::move(specs), std::move(recording)};
    auto running = run_take(take);
    int result = co_await std::move(running);
    auto stopping = take.actor.shutdown();
    co_await std::move(stopping);
    emit("previews video=" + std::to_string(take.video_previews) +
         " audio=" + std::to_string(take.audio_previews));
    co_return result;
}

int usage() {
    return print_usage(
        "usage: velmora-dev recording take --out DIR [--screen ID [--region X,Y,W,H]] "
        "[--camera ID] [--microphone ID] [--cursor] [--seconds S] [--pause-at A --resume-at B] "
        "[--kill-at T]\n");
}

}  // namespace

int run_recording_take(std::vector<std::string> args) {
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--cursor") {
            options.cursor = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage();
        const std::string& value = args[++i];
        if (flag == "--out")
            options.out = value;
        else if (flag == "--screen")
            options.screen = value;
        else if (flag == "--camera")
            options.camera = value;
        else if (flag == "--microphone")
            options.microphone = value;
        else if (flag == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (flag == "--pause-at")
            options.pause_at = std::atof(value.c_str());
        else if (flag == "--resume-at")
            options.resume_at = std::atof(value.c_str());
        else if (flag == "--kill-at")
            options.kill_at = std::atof(value.c_str());
        else if (flag == "--region") {
            options.region = parse_region(value);
            if (!options.region) return usage();
        } else {
            return usage();
        }
    }
    if (options.out.empty() || (!options.screen && !options.camera && !options.microphone))
        return usage();
    if (options.pause_at.has_value() != options.resume_at.has_value()) return usage();
    std::error_code ec;
    fs::create_directories(options.out, ec);
    if (ec) return print_error("unable to create " + options.out.string() + ": " + ec.message());
    options.out = fs::absolute(options.out, ec);

    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    if (kept < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return print_error("unable to set the output aside");
    answer = ::fdopen(kept, "w");
    if (answer == nullptr) return print_error("unable to set the output aside");
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Warn);
    // The service program is the `velmora` beside this tool.
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    service::set_service_executable(self.parent_path() / "velmora");

    app::LocalCaptureRecordingOptions recording;
    recording.context = {"project", "scene", "take"};
    std::vector<store::SourceSpec> specs;
    auto add = [&](const std::string& source, const std::string& media, const char* extension,
                   std::optional<store::SourceConfiguration> configuration) {
        specs.push_back(store::SourceSpec{source, std::move(configuration)});
        recording.destination_ids.insert_or_assign(source, media);
        recording.destination_paths.insert_or_assign(media,
                                                     (options.out / (media + extension)).string());
    };
    if (options.screen) {
        add(*options.screen, "screen", ".mp4",
            store::SourceConfiguration::make_screen({options.region}));
        if (options.cursor) {
            recording.destination_cursor_tracking_paths.insert_or_assign(
                "screen", (options.out / "screen.cursor").string());
        }
    }
    if (options.camera) add(*options.camera, "camera", ".mp4", std::nullopt);
    if (options.microphone) add(*options.microphone, "microphone", ".wav", std::nullopt);

    std::string dir = (fs::temp_directory_path(ec) / "velmora-take-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return print_error("unable to make a socket directory");
    int code = 1;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 3});
        code = rt.block_on(record(options, specs, recording, dir));
    }
    fs::remove_all(dir, ec);
    return code;
}

}  // namespace velmora::dev
