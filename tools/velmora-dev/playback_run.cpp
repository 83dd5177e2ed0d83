// `velmora-dev playback run|player`: the playback (or player) actor with its real service on a
// project of a store file, driven by a script of steps, printing what reaches the main process.
//
//   run --store FILE --project ID [--script STEPS] [--fifo FIFO --monitor-wav OUT]
//   player --store FILE --project ID --media ID:Video|Audio[:OFFSET]... [--autoplay]
//          [--script STEPS] [--fifo FIFO --monitor-wav OUT]
//   steps: play | pause | seek T | param K V | wait MS | kill, joined by ';'
//   out: step <step> at=<ms> | command <JSON> | frame <id> t=<s> <W>x<H> <FORMAT> <shared|owned>
//        luma=<0-255> at=<ms> | monitor at=<ms>   (ms counted from the tool's start)
//
// Without a script `run` plays until the service reports the end; `player` waits for it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "output.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "process/main/runtime/actors/player/player_actor.hpp"
#include "service/handle.hpp"
#include "service/types.hpp"
#include "stderr_sink.hpp"
#include "velmora/audio_sink/host.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/sample/packets.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::dev {

namespace {

namespace fs = std::filesystem;
using runtime::Task;

const auto tool_started = std::chrono::steady_clock::now();

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 tool_started)
        .count();
}

// This tool's own standard output. The services it starts inherit descriptor 1 and write their
// terminal log there, so descriptor 1 is pointed at standard error and these lines go to a copy
// of the original.
std::FILE* answer = stdout;
std::mutex answer_lock;
void emit(const std::string& line) {
    const std::string text = line + "\n";
    std::lock_guard lock(answer_lock);
    std::fwrite(text.data(), 1, text.size(), answer);
    std::fflush(answer);
}

struct Step {
    enum class Kind { Play, Pause, Seek, Param, Wait, Kill } kind;
    std::string text;
    double time = 0;
    std::string key, value;
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0') return std::nullopt;
    return value;
}

std::optional<std::vector<Step>> parse_script(const std::string& script) {
    std::vector<Step> steps;
    std::stringstream in(script);
    std::string part;
    while (std::getline(in, part, ';')) {
        part = trimmed(part);
        if (part.empty()) continue;
        std::stringstream words(part);
        std::string word;
        std::vector<std::string> w;
        while (words >> word) w.push_back(word);
        Step step{Step::Kind::Play, part, 0, "", ""};
        if (w[0] == "play" && w.size() == 1) {
            step.kind = Step::Kind::Play;
        } else if (w[0] == "pause" && w.size() == 1) {
            step.kind = Step::Kind::Pause;
        } else if (w[0] == "kill" && w.size() == 1) {
            step.kind = Step::Kind::Kill;
        } else if ((w[0] == "seek" || w[0] == "wait") && w.size() == 2) {
            auto value = number(w[1]);
            if (!value) return std::nullopt;
            step.kind = w[0] == "seek" ? Step::Kind::Seek : Step::Kind::Wait;
            step.time = *value;
        } else if (w[0] == "param" && w.size() == 3) {
            step.kind = Step::Kind::Param;
            step.key = w[1];
            step.value = w[2];
        } else {
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The mean luma of a frame (BT.601 weights over BGRA/RGBA, the Y plane of NV12), from every
// fourth pixel of every fourth row.
int frame_luma(const sample::VideoSample& frame) {
    auto data = frame.data();
    if (!data) return 0;
    auto view = data->view();
    if (!view) return 0;
    const auto planes = view->planes();
    if (planes.empty()) return 0;
    const auto format = view->format();
    const auto& plane = planes.front();
    double sum = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < frame.height(); y += 4) {
        const std::size_t row = static_cast<std::size_t>(y) * plane.bytes_per_row;
        for (std::uint32_t x = 0; x < frame.width(); x += 4) {
            if (format == sample::VideoSampleFormat::NV12) {
                if (row + x >= plane.data.size()) break;
                sum += static_cast<double>(plane.data[row + x]);
            } else {
                const std::size_t at = row + static_cast<std::size_t>(x) * 4;
                if (at + 3 >= plane.data.size()) break;
                const double c0 = static_cast<double>(plane.data[at]);
                const double c2 = static_cast<double>(plane.data[at + 2]);
                const double g = static_cast<double>(plane.data[at + 1]);
                const bool bgra = format == sample::VideoSampleFormat::BGRA;
                const double r = bgra ? c2 : c0, b = bgra ? c0 : c2;
                sum += 0.299 * r + 0.587 * g + 0.114 * b;
            }
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<int>(sum / static_cast<double>(count) + 0.5);
}

Task<Status> print_frame(std::string id, sample::VideoSamplePtr frame) {
    const long long at = now_ms();
    auto data = frame->data();
    const bool shared = data && data->shared().has_value();
    auto view = data ? data->view() : nullptr;
    const std::string format(view ? sample::video_sample_format_name(view->format())
                                  : std::string_view("?"));
    const auto time = frame->time();
    char text[256];
    std::snprintf(text, sizeof text, "frame %s t=%.6f %ux%u %s %s luma=%d at=%lld", id.c_str(),
                  static_cast<double>(time.value) / static_cast<double>(time.timescale),
                  frame->width(), frame->height(), format.c_str(), shared ? "shared" : "owned",
                  frame_luma(*frame), at);
    emit(text);
    co_return Status{};
}

// Reads the default sink's FIFO from now on into memory; what it held before is discarded.
class Monitor {
public:
    static Result<std::unique_ptr<Monitor>> start(const fs::path& fifo) {
        auto host = audio_sink::create_pulse_audio_host();
        auto device = host->default_output_device();
        if (!device) return Err("no default output device");
        auto ranges = TRY((*device)->supported_output_configs());
        if (ranges.empty()) return Err("the default output device has no configuration");
        const auto range = ranges.front();
        if (range.sample_format != audio_sink::OutputSampleFormat::F32 &&
            range.sample_format != audio_sink::OutputSampleFormat::I16)
            return Err("the default sink's format is neither F32 nor I16");
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Err("unable to open " + fifo.string() + ": " + std::strerror(errno));
        auto monitor = std::unique_ptr<Monitor>(new Monitor(fd, range));
        char scratch[65536];
        while (::read(fd, scratch, sizeof scratch) > 0) {
        }
        monitor->thread_ = std::thread([m = monitor.get()] { m->read_loop(); });
        return monitor;
    }

    ~Monitor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    // Stops reading and writes what was read as a WAV of the sink's rate and channels.
    Status write(const fs::path& out) {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::vector<float> samples;
        const std::size_t width =
            range_.sample_format == audio_sink::OutputSampleFormat::F32 ? 4 : 2;
        const std::size_t frame = width * range_.channels;
        const std::size_t used = frame == 0 ? 0 : bytes_.size() / frame * frame;
        samples.reserve(used / width);
        for (std::size_t i = 0; i + width <= used; i += width) {
            if (width == 4) {
                float v;
                std::memcpy(&v, bytes_.data() + i, 4);
                samples.push_back(v);
            } else {
                std::int16_t v;
                std::memcpy(&v, bytes_.data() + i, 2);
                samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        auto encoder = TRY(
            encode::create_encoder({.output_path = out, .audio_codec = encode::AudioCodec::Wav}));
        if (!samples.empty()) {
            const auto layout = range_.channels == 1   ? sample::mono_layout()
                                : range_.channels == 2 ? sample::stereo_layout()
                                                       : sample::custom_layout(range_.channels);
            TRY(encoder->send_audio_sample(std::make_shared<sample::test::MemoryAudioSample>(
                range_.max_sample_rate, layout,
                sample::Time{0, static_cast<std::int32_t>(range_.max_sample_rate)},
                std::move(samples))));
        }
        return encoder->finish();
    }

private:
    Monitor(int fd, audio_sink::SupportedOutputRange range) : fd_(fd), range_(range) {}

    void read_loop() {
        char buffer[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            if (bytes_.empty()) emit("monitor at=" + std::to_string(now_ms()));
            bytes_.insert(bytes_.end(), buffer, buffer + n);
        }
    }

    int fd_;
    audio_sink::SupportedOutputRange range_;
    std::vector<char> bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a script step does to the actor under test.
struct Target {
    std::function<Task<Status>()> play, pause;
    std::function<Task<Status>(double)> seek;
    std::function<Task<Status>(std::string, std::string)> param;
    std::string_view service;
};

Task<int> run_steps(const std::vector<Step>& steps, const Target& target) {
    int code = 0;
    for (const auto& step : steps) {
        emit("step " + step.text + " at=" + std::to_string(now_ms()));
        Status done;
        switch (step.kind) {
            case Step::Kind::Play: {
                auto playing = target.play();
                done = co_await std::move(playing);
                break;
            }
            case Step::Kind::Pause: {
                auto pausing = target.pause();
                done = co_await std::move(pausing);
                break;
            }
            case Step::Kind::Seek: {
                auto seeking = target.seek(step.time);
                done = co_await std::move(seeking);
                break;
            }
            case Step::Kind::Param: {
                if (!target.param) {
                    done = Err("the player takes no parameters");
                    break;
                }
                auto setting = target.param(step.key, step.value);
                done = co_await std::move(setting);
                break;
            }
            case Step::Kind::Wait:
                co_await runtime::sleep(std::chrono::duration_cast<runtime::Duration>(
                    std::chrono::duration<double, std::milli>(step.time)));
                break;
            case Step::Kind::Kill:
                if (auto pid = child_process_with_argument(target.service)) {
                    ::kill(*pid, SIGKILL);
                } else {
                    done = Err("no " + std::string(target.service) + " service to kill");
                }
                break;
        }
        if (!done.ok()) {
            print_error(step.text + ": " + done.error().message());
            code = 1;
        }
    }
    co_return code;
}

struct Options {
    std::string store_file, project;
    std::optional<std::string> script;
    std::optional<fs::path> fifo, monitor_wav;
    std::vector<store::PlayerMedia> medias;
    bool autoplay = false;
};

std::optional<store::PlayerMedia> parse_media(const std::string& text) {
    const auto first = text.find(':');
    if (first == std::string::npos || first == 0) return std::nullopt;
    const auto second = text.find(':', first + 1);
    const std::string kind = text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    store::PlayerMedia media;
    media.id = text.substr(0, first);
    if (kind == "Video")
        media.kind = store::PlayerMediaKind::Video;
    else if (kind == "Audio")
        media.kind = store::PlayerMediaKind::Audio;
    else
        return std::nullopt;
    if (second != std::string::npos) {
        auto offset = number(text.substr(second + 1));
        if (!offset) return std::nullopt;
        media.start_offset = *offset;
    }
    return media;
}

// Prints every queued command; with `until_end`, signals the first one reporting `End`.
Task<void> print_commands(runtime::Receiver<store::GenericCommand> commands,
                          std::shared_ptr<runtime::Sender<bool>> ended) {
    for (;;) {
        auto receiving = commands.recv();
        std::optional<store::GenericCommand> command = co_await std::move(receiving);
        if (!command) break;
        const std::string text = service::to_json_text(*command);
        emit("command " + text);
        if (ended && text.find("\"status\":{\"kind\":\"End\"}") != std::string::npos)
            (void)ended->try_send(true);
    }
}

Task<int> run_actor(const Options& options, bool player, const std::vector<Step>& steps,
                    std::string dir) {
    std::ifstream in(options.store_file, std::ios::binary);
    if (!in) co_return print_error("Failed to read store file: " + options.store_file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::from_text<store::Store>(text.str());
    if (!parsed.ok()) co_return print_error(parsed.error().chain_text());
    auto store = std::make_shared<store::StoreManager>(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        },
        std::move(*parsed));

    auto opening = ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(dir + "/main.sock"));
    auto manager = co_await std::move(opening);
    if (!manager.ok()) co_return print_error(manager.error().chain_text());

    auto commands = runtime::channel<store::GenericCommand>(64);
    auto ends = runtime::channel<bool>(1);
    auto ended = std::make_shared<runtime::Sender<bool>>(std::move(ends.sender));
    (void)runtime::spawn(print_commands(std::move(commands.receiver), ended));

    auto pool = shared_pool::create_consumer_pool(execution_scope::current_execution_scope());
    auto open_packet = [pool](const sample::VideoSamplePacket& packet) {
        return sample::video_sample_from_packet(packet, pool);
    };

    std::unique_ptr<Monitor> monitor;
    if (options.fifo) {
        auto started = Monitor::start(*options.fifo);
        if (!started.ok()) co_return print_error(started.error().chain_text());
        monitor = std::move(*started);
    }

    Target target;
    std::optional<playback_actor::PlaybackActorHandle> playback;
    std::optional<player_actor::PlayerActorHandle> preview;
    const std::string session = "velmora-dev";
    if (!player) {
        playback_actor::PlaybackActorLinks links;
        links.spawn = playback_actor::real_playback_service(*manager);
        links.store = store;
        links.commands = commands.sender;
        links.open_packet = open_packet;
        links.update_framebuffer = print_frame;
        playback =
            playback_actor::create_playback_actor(runtime::Executor::current(), std::move(links));
        auto registering = playback->request_sender().send(
            playback_actor::PlaybackActorRequest(playback_actor::RegisterProject{options.project}));
        if (!(co_await std::move(registering)).ok())
            co_return print_error("the playback actor refused the project");
        target.play = [h = *playback] { return h.play_playback(); };
        target.pause = [h = *playback] { return h.pause_playback(); };
        target.seek = [h = *playback](double t) { return h.seek_playback(t); };
        target.param = [h = *playback](std::string k, std::string v) {
            return h.set_playback_parameter(std::move(k), std::move(v));
        };
        target.service = service::kPlayback;
    } else {
        player_actor::PlayerActorLinks links;
        links.spawn = player_actor::real_player_service(*manager);
        links.store = store;
        links.commands = commands.sender;
        links.open_packet = open_packet;
        links.update_framebuffer = print_frame;
        preview = player_actor::create_player_actor(runtime::Executor::current(), std::move(links));
        Status registered = player_actor::register_player_session(
            *preview, options.project, session, options.medias,
            options.autoplay ? std::optional<bool>(true) : std::nullopt);
        if (!registered.ok()) co_return print_error(registered.error().message());
        target.play = [h = *preview, session] { return h.play_player(session); };
        target.pause = [h = *preview, session] { return h.pause_player(session); };
        target.seek = [h = *preview, session](double t) { return h.seek_player(session, t); };
        target.service = service::kPlayer;
    }
    commands.sender.reset();

    int code = 0;
    if (options.script) {
        auto running = run_steps(steps, target);
        code = co_await std::move(running);
    } else {
        // Until the service reports the end (or two minutes pass).
        if (!player) {
            auto running = run_steps({Step{Step::Kind::Play, "play", 0, "", ""}}, target);
            code = co_await std::move(running);
        }
        auto waited = co_await runtime::select(
            ends.receiver.on_recv(),
            runtime::on_deadline(runtime::steady_clock().now() + std::chrono::minutes(2)));
        if (waited.index() == 1) code = print_error("the playback did not end in time");
    }

    if (playback) {
        auto unregistering = playback->request_sender().send(playback_actor::PlaybackActorRequest(
            playback_actor::UnregisterProject{options.project}));
        (void)co_await std::move(unregistering);
        playback.reset();
    }
    if (preview) {
        (void)player_actor::unregister_player_session(*preview, session);
        auto stopping = preview->shutdown();
        co_await std::move(stopping);
        preview.reset();
    }
    if (monitor) {
        Status written = monitor->write(*options.monitor_wav);
        if (!written.ok()) code = print_error(written.error().chain_text());
    }
    // Lets the ended service's process go before the manager does.
    co_await runtime::sleep(std::chrono::milliseconds(200));
    co_return code;
}

int usage(bool player) {
    return print_usage(
        player ? "usage: velmora-dev playback player --store FILE --project ID "
                 "--media ID:Video|Audio[:OFFSET]... [--autoplay] [--script STEPS] "
                 "[--fifo FIFO --monitor-wav OUT]\n"
               : "usage: velmora-dev playback run --store FILE --project ID [--script STEPS] "
                 "[--fifo FIFO --monitor-wav OUT]\n");
}

}  // namespace

int run_playback_actor(std::vector<std::string> args) {
    const bool player = args[0] == "player";
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (player && flag == "--autoplay") {
            options.autoplay = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage(player);
        const std::string& value = args[++i];
        if (flag == "--store") {
            options.store_file = value;
        } else if (flag == "--project") {
            options.project = value;
        } else if (flag == "--script") {
            options.script = value;
        } else if (flag == "--fifo") {
            options.fifo = value;
        } else if (flag == "--monitor-wav") {
            options.monitor_wav = value;
        } else if (player && flag == "--media") {
            auto media = parse_media(value);
            if (!media) return usage(player);
            options.medias.push_back(std::move(*media));
        } else {
            return usage(player);
        }
    }
    if (options.store_file.empty() || options.project.empty()) return usage(player);
    if (options.fifo.has_value() != options.monitor_wav.has_value()) return usage(player);
    if (player && options.medias.empty()) return usage(player);
    auto steps = parse_script(options.script.value_or(""));
    if (!steps) return usage(player);

    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    if (kept < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return print_error("unable to set the output aside");
    answer = ::fdopen(kept, "w");
    if (answer == nullptr) return print_error("unable to set the output aside");
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Warn);
    // The service program is the `velmora` beside this tool.
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    service::set_service_executable(self.parent_path() / "velmora");

    std::string dir = (fs::temp_directory_path(ec) / "velmora-playback-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return print_error("unable to make a socket directory");
    int code = 1;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 3});
        code = rt.block_on(run_actor(options, player, *steps, dir));
    }
    fs::remove_all(dir, ec);
    return code;
}

}  // namespace velmora::dev
