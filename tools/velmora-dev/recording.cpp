// `velmora-dev recording`: the local-capture wire forms, the capture queue sizes, and a take's
// timing run from a script on a test clock with stand-in encoders.
//
//   read args|options|main|service|status|error|update JSON
//   queues PROFILE MICS CAMERAS SCREENS
//   timing < SCRIPT
//   take ...        (recording_take.cpp)
//   countdown ...   (recording_countdown.cpp)
//   clip ... / sound ...   (recording_sound.cpp)

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "output.hpp"
#include "service/services/local_capture/handler.hpp"
#include "service/services/local_capture/record/session.hpp"
#include "service/services/local_capture/record/timing.hpp"
#include "service/types.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::dev {

int run_recording_take(std::vector<std::string> args);
int run_recording_countdown(std::vector<std::string> args);
int run_recording_clip(std::vector<std::string> args);
int run_recording_sound(std::vector<std::string> args);

namespace {

using namespace velmora::service::local_capture;
namespace app = velmora::app;

template <typename T>
int read_and_write(const std::string& json, bool debug) {
    auto value = service::from_json_text<T>(json);
    if (!value.ok()) return print_error(value.error().chain_text());
    print_line(service::to_json_text(*value));
    if (debug) print_line("debug " + app::debug_text(*value));
    return 0;
}

int run_read(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        return print_usage(
            "usage: velmora-dev recording read args|options|main|service|status|error|update "
            "JSON\n");
    }
    const std::string& kind = args[1];
    const std::string& json = args[2];
    if (kind == "args") return read_and_write<app::LocalCaptureArgs>(json, false);
    if (kind == "options") return read_and_write<app::LocalCaptureRecordingOptions>(json, false);
    if (kind == "main") return read_and_write<app::LocalCaptureMainMessage>(json, false);
    if (kind == "service") return read_and_write<app::LocalCaptureServiceMessage>(json, false);
    if (kind == "status") return read_and_write<app::LocalCaptureStatus>(json, true);
    if (kind == "error") return read_and_write<app::LocalCaptureError>(json, true);
    if (kind == "update") return read_and_write<app::MediaUpdate>(json, false);
    return print_error("unknown form: " + kind);
}

int run_queues(const std::vector<std::string>& args) {
    if (args.size() != 5) {
        return print_usage("usage: velmora-dev recording queues PROFILE MICS CAMERAS SCREENS\n");
    }
    auto profile =
        service::from_json_text<app::LocalCaptureQueueConfiguration>("\"" + args[1] + "\"");
    if (!profile.ok()) return print_error(profile.error().chain_text());
    std::size_t counts[3];
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        counts[i] = std::strtoull(args[2 + i].c_str(), &end, 10);
        if (args[2 + i].empty() || *end) return print_error("not a count: " + args[2 + i]);
    }
    auto q = queue_capacities(*profile, counts[0], counts[1], counts[2]);
    return print_line("high=" + std::to_string(q.high) + " normal=" + std::to_string(q.normal) +
                      " low=" + std::to_string(q.low));
}

// ---- the timing script

class StandInVideo final : public sample::VideoSample {
public:
    explicit StandInVideo(time::Time t) : time_(t) {}
    std::uint32_t width() const override { return 2; }
    std::uint32_t height() const override { return 2; }
    time::Time time() const override { return time_; }
    std::unique_ptr<sample::VideoSampleData> data() const override { return nullptr; }

private:
    time::Time time_;
};

class StandInAudio final : public sample::AudioSample {
public:
    StandInAudio(time::Time t, std::uint64_t frames, std::uint32_t rate)
        : time_(t), frames_(frames), rate_(rate) {}
    std::uint32_t sample_rate() const override { return rate_; }
    sample::AudioSampleChannelLayout channel_layout() const override {
        return sample::mono_layout();
    }
    time::Time time() const override { return time_; }
    std::uint64_t samples() const override { return frames_; }
    std::unique_ptr<sample::AudioSampleData> data() const override { return nullptr; }

private:
    time::Time time_;
    std::uint64_t frames_;
    std::uint32_t rate_;
};

// The stand-in workers answer their start and leave their channels here, so that the script
// sees what each encoder was handed and can fill or free its queue.
struct StandIns {
    std::mutex lock;
    std::map<std::string, runtime::Receiver<encode::EncoderRequest>> encoders;
    std::map<std::string, runtime::Receiver<encode::CursorEncoderRequest>> cursors;
    std::map<std::string, runtime::Sender<encode::WorkerResponse>> encoder_answers;
    std::map<std::string, runtime::Sender<encode::WorkerResponse>> cursor_answers;
};

WorkerFactory stand_in_workers(std::shared_ptr<StandIns> registry) {
    WorkerFactory workers;
    workers.encode = [registry](encode::EncoderOptions, std::string name,
                                runtime::Sender<encode::WorkerResponse> responses,
                                runtime::Receiver<encode::EncoderRequest> requests) {
        return encode::WorkerThread(
            "stand-in-" + name, [=, requests = std::move(requests)]() mutable {
                {
                    std::lock_guard guard(registry->lock);
                    registry->encoders.insert_or_assign(name, std::move(requests));
                    registry->encoder_answers.insert_or_assign(name, responses);
                }
                return encode::send_worker_response(responses, {});
            });
    };
    workers.cursor = [registry](std::filesystem::path, std::string name,
                                runtime::Sender<encode::WorkerResponse> responses,
                                runtime::Receiver<encode::CursorEncoderRequest> requests) {
        return encode::WorkerThread(
            "stand-in-cursor-" + name, [=, requests = std::move(requests)]() mutable {
                {
                    std::lock_guard guard(registry->lock);
                    registry->cursors.insert_or_assign(name, std::move(requests));
                    registry->cursor_answers.insert_or_assign(name, responses);
                }
                return encode::send_worker_response(responses, {});
            });
    };
    return workers;
}

std::string time_text(time::Time t) {
    return std::to_string(t.value) + "/" + std::to_string(t.timescale);
}

Result<time::Time> parse_time(const std::string& text) {
    time::Time t{};
    long long value = 0;
    int scale = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld/%d%c", &value, &scale, &tail) != 2 || scale <= 0) {
        return Err("not a time: " + text);
    }
    t.value = value;
    t.timescale = scale;
    return t;
}

struct ScriptSource {
    std::string id;
    RecordedKind kind = RecordedKind::Screen;
    std::string media;
    bool cursor = false;
};

class TimingScript {
public:
    TimingScript() : clock_(runtime::TimePoint{}), registry_(std::make_shared<StandIns>()) {
        runtime::RuntimeOptions options;
        options.current_thread = true;
        rt_ = std::make_unique<runtime::Runtime>(options);
        auto updates = runtime::channel<app::MediaUpdate>(kMediaUpdateCapacity);
        updates_ = std::move(updates.sender);
        update_receiver_ = std::move(updates.receiver);
        state_.sources_ready = true;
    }

    void run_line(const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty() || words[0][0] == '#') return;
        Status done = step(words);
        if (!done.ok()) print_line("error: " + done.error().chain_text());
        drain();
    }

private:
    Status step(const std::vector<std::string>& w) {
        const std::string& op = w[0];
        auto need = [&](std::size_t n) -> Status {
            if (w.size() < n) return Err("missing arguments: " + op);
            return {};
        };
        if (op == "source") {
            VELMORA_TRY(need(4));
            ScriptSource s{w[1], RecordedKind::Screen, w[3], w.size() > 4 && w[4] == "cursor"};
            if (w[2] == "camera")
                s.kind = RecordedKind::Camera;
            else if (w[2] == "microphone")
                s.kind = RecordedKind::Microphone;
            else if (w[2] != "screen")
                return Err("unknown kind: " + w[2]);
            sources_.push_back(s);
            return {};
        }
        if (op == "at") {
            VELMORA_TRY(need(2));
            double s = std::stod(w[1]);
            clock_.set(runtime::TimePoint(
                std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)))));
            return {};
        }
        if (op == "cache") {
            VELMORA_TRY(need(3));
            auto t = VELMORA_TRY(parse_time(w[2]));
            state_.cached_frames[w[1]] = {std::make_shared<StandInVideo>(t), clock_.now()};
            return {};
        }
        if (op == "start") return start();
        if (op == "video") {
            VELMORA_TRY(need(3));
            auto t = VELMORA_TRY(parse_time(w[2]));
            sample::VideoSamplePtr frame = std::make_shared<StandInVideo>(t);
            Status recorded = ok();
            if (state_.session)
                recorded = watch_skip(
                    w[1], [&] { return record_video_sample(*state_.session, w[1], frame); });
            if (kind_of(w[1]) == RecordedKind::Screen) {
                state_.cached_frames[w[1]] = {frame, clock_.now()};
            }
            return recorded;
        }
        if (op == "audio") {
            VELMORA_TRY(need(5));
            auto t = VELMORA_TRY(parse_time(w[2]));
            auto chunk = std::make_shared<StandInAudio>(
                t, std::stoull(w[3]), static_cast<std::uint32_t>(std::stoul(w[4])));
            if (!state_.session) return {};
            return watch_skip(w[1],
                              [&] { return record_audio_sample(*state_.session, w[1], chunk); });
        }
        if (op == "cursor") {
            VELMORA_TRY(need(3));
            auto t = VELMORA_TRY(parse_time(w[2]));
            if (!state_.session) return {};
            capture::CursorEvent event;
            event.time = t;
            return record_cursor_event(*state_.session, w[1], event);
        }
        if (op == "pause" || op == "resume") {
            if (!state_.session) return Err("no recording session is active");
            if (op == "pause")
                pause_session(*state_.session);
            else
                resume_session(*state_.session);
            return {};
        }
        if (op == "full" || op == "free") {
            VELMORA_TRY(need(2));
            std::lock_guard guard(registry_->lock);
            auto it = registry_->encoders.find(w[1]);
            if (it == registry_->encoders.end()) return Err("no encoder for " + w[1]);
            if (op == "full") {
                full_.insert(w[1]);
                while (state_.session &&
                       state_.session->encoders[state_.session->encoder_indices[w[1]]]
                               .messages.try_send(encode::EncoderRequest{
                                   encode::EncoderRequest::Finalize{}}) == runtime::TrySend::Sent) {
                }
            } else {
                full_.erase(w[1]);
                while (it->second.try_recv()) {
                }
            }
            return {};
        }
        if (op == "status") {
            return print_status();
        }
        if (op == "metrics") {
            if (!state_.session) return Err("no recording session is active");
            const auto& s = *state_.session;
            auto count = [](const std::map<std::string, std::uint64_t>& m, const std::string& id) {
                auto it = m.find(id);
                return std::to_string(it == m.end() ? 0 : it->second);
            };
            for (const auto& id : s.sources) {
                print_line("metrics " + id + " total=" + count(s.total_counts, id) +
                           " paused=" + count(s.paused_counts, id) +
                           " out_of_order=" + count(s.out_of_order_counts, id) +
                           " skipped=" + count(s.encoder_skipped_counts, id));
            }
            return {};
        }
        if (op == "stop") return stop();
        return Err("unknown operation: " + op);
    }

    Status print_status() {
        print_line("status " + app::debug_text(local_capture_status(state_)));
        return {};
    }

    RecordedKind kind_of(const std::string& id) const {
        for (const auto& s : sources_) {
            if (s.id == id) return s.kind;
        }
        return RecordedKind::Screen;
    }

    template <typename F>
    Status watch_skip(const std::string& id, F record) {
        auto& counts = state_.session->encoder_skipped_counts;
        std::uint64_t before = counts.contains(id) ? counts[id] : 0;
        Status recorded = record();
        std::uint64_t after = counts.contains(id) ? counts[id] : 0;
        if (after > before) print_line("skip " + id);
        return recorded;
    }

    Status start() {
        app::LocalCaptureRecordingOptions options;
        options.context = {"project", "scene", "take"};
        options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
        std::vector<RecordedSource> recorded;
        for (const auto& s : sources_) {
            options.destination_ids[s.id] = s.media;
            options.destination_paths[s.media] = s.media + ".out";
            if (s.cursor) options.destination_cursor_tracking_paths[s.media] = s.media + ".cursor";
            recorded.push_back({s.id, s.kind});
        }
        auto session = rt_->block_on(start_recording_session(std::move(recorded), options, updates_,
                                                             state_.cached_frames, clock_,
                                                             stand_in_workers(registry_)));
        if (!session.ok()) return std::move(session).error();
        state_.session.reset();
        state_.session.emplace(std::move(*session));
        return {};
    }

    Status stop() {
        if (!state_.session) return Err("no recording session is active");
        {
            std::lock_guard guard(registry_->lock);
            for (const auto& id : full_) {
                auto& receiver = registry_->encoders.at(id);
                while (receiver.try_recv()) {
                }
            }
            full_.clear();
            for (auto& [id, answers] : registry_->encoder_answers) {
                (void)answers.try_send({encode::WorkerResponse::Kind::FinalizationSuccess, {}});
            }
            for (auto& [id, answers] : registry_->cursor_answers) {
                (void)answers.try_send({encode::WorkerResponse::Kind::FinalizationSuccess, {}});
            }
        }
        RecordingSession session = std::move(*state_.session);
        state_.session.reset();
        // The stand-ins still hold the channels: drained after the finalisation has run.
        auto updates =
            rt_->block_on(finalize_recording_session(std::move(session), state_.cached_frames));
        drain();
        if (!updates.ok()) return std::move(updates).error();
        for (const auto& u : *updates) {
            print_line("duration " + u.media_id + " " + json::format_f64(u.duration.value_or(0)));
        }
        return {};
    }

    // What the encoders were handed since the last line, then the offsets sent.
    void drain() {
        std::lock_guard guard(registry_->lock);
        for (const auto& s : sources_) {
            auto enc = registry_->encoders.find(s.id);
            if (enc != registry_->encoders.end() && !full_.contains(s.id)) {
                while (auto request = enc->second.try_recv()) {
                    if (auto* v =
                            std::get_if<encode::EncoderRequest::EncodeVideo>(&request->value)) {
                        print_line("encode " + s.id + " " + time_text(v->sample->time()));
                    } else if (auto* a = std::get_if<encode::EncoderRequest::EncodeAudio>(
                                   &request->value)) {
                        print_line("encode " + s.id + " " + time_text(a->sample->time()));
                    }
                }
            }
            auto cur = registry_->cursors.find(s.id);
            if (cur != registry_->cursors.end()) {
                while (auto request = cur->second.try_recv()) {
                    if (auto* e =
                            std::get_if<encode::CursorEncoderRequest::Event>(&request->value)) {
                        print_line("cursor " + s.id + " " + time_text(e->event.time));
                    }
                }
            }
        }
        while (auto update = update_receiver_.try_recv()) {
            print_line("offset " + update->source_id + " " + update->media_id + " " +
                       json::format_f64(update->offset.value_or(0)));
        }
    }

    runtime::TestClock clock_;
    std::unique_ptr<runtime::Runtime> rt_;
    std::shared_ptr<StandIns> registry_;
    std::vector<ScriptSource> sources_;
    std::set<std::string> full_;
    LocalCaptureState state_;
    runtime::Sender<app::MediaUpdate> updates_;
    runtime::Receiver<app::MediaUpdate> update_receiver_;
};

int run_timing() {
    log::set_max_level(log::LevelFilter::Off);
    TimingScript script;
    for (std::string line; std::getline(std::cin, line);) {
        script.run_line(line);
        std::fflush(stdout);
    }
    return 0;
}

int run_recording(std::vector<std::string> args) {
    const char* usage =
        "usage: velmora-dev recording read|queues|timing|take|countdown|clip|sound ...\n";
    if (args.empty()) return print_usage(usage);
    if (args[0] == "read") return run_read(args);
    if (args[0] == "queues") return run_queues(args);
    if (args[0] == "timing") return run_timing();
    if (args[0] == "take") return run_recording_take(std::move(args));
    if (args[0] == "countdown") return run_recording_countdown(std::move(args));
    if (args[0] == "clip") return run_recording_clip(std::move(args));
    if (args[0] == "sound") return run_recording_sound(std::move(args));
    return print_error("unknown recording command: " + args[0]);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("recording",
                       "local-capture wire forms, queue sizes, take timing, takes, countdown",
                       run_recording);

}  // namespace velmora::dev
