#include "service/services/player/session.hpp"

#include <cmath>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"
#include "velmora/time/time.hpp"

namespace velmora::service::player {

namespace {

namespace vp = velmora::playback;

double seconds_of(const sample::Time& t) {
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

// The start offset as a duration. A negative, non-finite or unrepresentable offset cannot be
// one: it is taken as 0.
time::Duration offset_duration(const std::string& media_id, double& offset) {
    if (!std::isfinite(offset) || offset < 0.0 || offset >= 1.8e19) {
        log::warn(kPlayerLogTarget, "Invalid start offset {} for media {}, using 0", offset,
                  media_id);
        offset = 0.0;
        return {};
    }
    double whole = std::floor(offset);
    auto nanos = static_cast<std::uint64_t>(std::llround((offset - whole) * 1e9));
    auto secs = static_cast<std::uint64_t>(whole);
    if (nanos >= 1'000'000'000u) {
        secs += 1;
        nanos -= 1'000'000'000u;
    }
    return {secs, static_cast<std::uint32_t>(nanos)};
}

struct Worker {
    DecoderWorkerInputs in;
    std::string kind_name;
    time::Duration offset;
    std::optional<vp::ChannelSender<vp::VideoSourceMessage>> video;
    std::optional<vp::ChannelSender<vp::VideoSourceMessage>> urgent;
    std::optional<vp::ChannelSender<vp::AudioSourceMessage>> audio;
    std::unique_ptr<decode::Decoder> decoder;
    vp::SeekId last_seek = 0;
    double skip_before = 0.0;
    bool urgent_next = false;
};

enum class Step { Wait, Ended };

bool has_room(const Worker& w) {
    if (!w.video && !w.audio) return false;
    if (w.video && w.video->free_slots() < 2) return false;
    if (w.audio && w.audio->free_slots() < 2) return false;
    return true;
}

// Ends of stream to both channels. Ended: a channel was closed.
Step send_ends(Worker& w, bool with_kind_in_audio_line) {
    if (w.video && !w.video->send_blocking(vp::VideoSourceMessage::end(w.last_seek))) {
        log::info(kPlayerLogTarget,
                  "Video source channel closed, terminating decoder worker (media_id={}, kind={})",
                  w.in.media_id, w.kind_name);
        return Step::Ended;
    }
    if (w.audio && !w.audio->send_blocking(vp::AudioSourceMessage::end(w.last_seek))) {
        if (with_kind_in_audio_line) {
            log::info(kPlayerLogTarget,
                      "Audio source channel closed, terminating decoder worker (media_id={}, "
                      "kind={})",
                      w.in.media_id, w.kind_name);
        } else {
            log::info(kPlayerLogTarget,
                      "Audio source channel closed, terminating decoder worker (media_id={})",
                      w.in.media_id);
        }
        return Step::Ended;
    }
    return Step::Wait;
}

// Decodes while the registered channels have room.
Result<Step> decode(Worker& w) {
    while (has_room(w)) {
        auto read = w.decoder->read();
        if (!read) {
            log::error(kPlayerLogTarget,
                       "Failed to read sample from decoder (media_id={}, kind={}), sending EOF to "
                       "video and audio: {}",
                       w.in.media_id, w.kind_name, read.error().chain_text());
            return send_ends(w, false);
        }
        if (!*read) return send_ends(w, true);
        auto& item = **read;
        if (!item.is_video()) {
            const auto& chunk = item.audio();
            auto shifted = TRY(time::subtract_duration_from_time(chunk->time(), w.offset));
            auto retimed = sample::retime_audio_sample(chunk, shifted);
            const double t = seconds_of(shifted);
            if (w.skip_before > t) {
                log::debug(kPlayerLogTarget, "Skipping audio sample with time {}", t);
                continue;
            }
            if (!w.audio) {
                log::warn(kPlayerLogTarget, "No audio source registered, ignoring decoder request");
                continue;
            }
            if (!w.audio->send_blocking(
                    vp::AudioSourceMessage::make_sample(w.last_seek, retimed))) {
                log::info(kPlayerLogTarget,
                          "Audio source channel closed, terminating decoder worker");
                return Step::Ended;
            }
            continue;
        }
        const auto& frame = item.video();
        auto shifted = TRY(time::subtract_duration_from_time(frame->time(), w.offset));
        auto retimed = sample::retime_video_sample(frame, shifted);
        if (w.urgent && w.urgent_next) {
            if (!w.urgent->try_send(vp::VideoSourceMessage::sample(w.last_seek, retimed)))
                log::warn(kPlayerLogTarget,
                          "Error while sending urgent video sample in player, ignoring");
            w.urgent_next = false;
        }
        if (!w.video) {
            log::warn(kPlayerLogTarget, "No video source registered, ignoring decoder request");
            continue;
        }
        if (!w.video->send_blocking(vp::VideoSourceMessage::sample(w.last_seek, retimed))) {
            log::info(kPlayerLogTarget, "Video source channel closed, terminating decoder worker");
            return Step::Ended;
        }
    }
    return Step::Wait;
}

runtime::Task<void> terminate_worker(runtime::Sender<DecoderRequest> requests) {
    (void)co_await requests.send(DecoderRequest{DecoderRequest::Terminate{}});
}

runtime::Task<Status> queue(const runtime::Sender<DecoderRequest>& to, DecoderRequest request) {
    auto sent = co_await to.send(std::move(request));
    if (!sent) co_return Err(std::string(vp::kSendFailed) + std::string(runtime::kChannelClosed));
    co_return Status{};
}

}  // namespace

std::string_view player_media_kind_name(store::PlayerMediaKind kind) {
    return kind == store::PlayerMediaKind::Audio ? "Audio" : "Video";
}

decode::DecoderOptions player_decoder_options(const std::string& path, store::PlayerMediaKind kind,
                                              std::optional<shared_pool::ProducerPool> pool,
                                              bool hardware_decoding) {
    decode::DecoderOptions options = decode::default_decoder_options();
    options.path = path;
    options.video.max_dimension = 1920;
    options.producer_pool = std::move(pool);
    options.preference = hardware_decoding ? decode::DecoderPreference::Automatic
                                           : decode::DecoderPreference::FFmpeg;
    options.streams = kind == store::PlayerMediaKind::Audio ? decode::DecoderStreams::Audio
                                                            : decode::DecoderStreams::Video;
    return options;
}

Status run_player_decoder_worker(DecoderWorkerInputs inputs) {
    Worker w{std::move(inputs)};
    w.kind_name = std::string(player_media_kind_name(w.in.kind));
    w.offset = offset_duration(w.in.media_id, w.in.start_offset);
    for (;;) {
        auto request = w.in.requests.blocking_recv();
        if (!request) {
            log::debug(kPlayerLogTarget, "Decoder request channel closed, terminating decoder");
            return {};
        }
        auto& v = request->value;
        if (std::holds_alternative<DecoderRequest::Terminate>(v)) {
            log::debug(kPlayerLogTarget,
                       "Decoder termination request received, terminating decoder");
            return {};
        }
        if (auto* reg = std::get_if<DecoderRequest::RegisterVideoSource>(&v)) {
            if (w.video) {
                log::warn(kPlayerLogTarget,
                          "Video source already registered, ignoring new registration");
            } else {
                w.video = std::move(reg->main);
                if (reg->urgent) w.urgent = std::move(reg->urgent);
            }
            continue;
        }
        if (auto* reg = std::get_if<DecoderRequest::RegisterAudioSource>(&v)) {
            if (w.audio) {
                log::warn(kPlayerLogTarget,
                          "Audio source already registered, ignoring new registration");
            } else {
                w.audio = std::move(reg->channel);
            }
            continue;
        }
        if (auto* media = std::get_if<DecoderRequest::NewMedia>(&v)) {
            w.decoder.reset();
            auto opened = w.in.open(
                player_decoder_options(media->path, w.in.kind, w.in.pool, w.in.hardware_decoding));
            if (!opened)
                return std::move(opened).error().context("Failed to create decoder for new media");
            w.decoder = std::move(*opened);
            if (auto sought = w.decoder->seek(w.in.start_offset); !sought) {
                w.decoder.reset();
                return sought;
            }
            // The decoder stands at media time 0: nothing before it is to be skipped.
            w.skip_before = 0.0;
            w.urgent_next = false;
        } else if (auto* seek = std::get_if<DecoderRequest::Seek>(&v)) {
            if (!w.decoder || seek->seek_id == w.last_seek) continue;
            if (auto sought = w.decoder->seek(w.in.start_offset + seek->time); !sought)
                return sought;
            w.urgent_next = true;
            w.last_seek = seek->seek_id;
            w.skip_before = seek->time;
        } else if (auto* buffer = std::get_if<DecoderRequest::BufferRequest>(&v)) {
            if (!w.decoder) continue;
            w.urgent_next = false;
            w.skip_before = buffer->time;
        }
        auto step = decode(w);
        if (!step) return std::move(step).error();
        if (*step == Step::Ended) return {};
    }
}

std::thread spawn_player_decoder_worker(DecoderWorkerInputs inputs) {
    std::string name =
        "decoder-" + inputs.media_id + "-" + std::string(player_media_kind_name(inputs.kind));
    return runtime::spawn_thread(std::move(name), [inputs = std::move(inputs)]() mutable {
        auto status = run_player_decoder_worker(std::move(inputs));
        if (!status)
            log::error(kPlayerLogTarget, "Failed to run decoder: {}", status.error().chain_text());
    });
}

PlayerDecoderParticipant::PlayerDecoderParticipant(std::string media_id,
                                                   store::PlayerMediaKind kind,
                                                   runtime::Sender<DecoderRequest> requests,
                                                   std::thread thread)
    : media_id_(std::move(media_id)), kind_(kind), requests_(std::move(requests)) {
    if (thread.joinable()) thread.detach();
}

PlayerDecoderParticipant::~PlayerDecoderParticipant() {
    if (runtime::Executor::current()) {
        runtime::spawn(terminate_worker(std::move(requests_)));
        return;
    }
    (void)requests_.try_send(DecoderRequest{DecoderRequest::Terminate{}});
}

std::string PlayerDecoderParticipant::name() const {
    return media_id_ + (kind_ == store::PlayerMediaKind::Audio ? "-audio" : "-video");
}

runtime::Task<Status> PlayerDecoderParticipant::seek(bool, double time, vp::SeekId seek_id) {
    return queue(requests_, DecoderRequest{DecoderRequest::Seek{time, seek_id}});
}

runtime::Task<Status> PlayerDecoderParticipant::render(bool, double time) {
    return queue(requests_, DecoderRequest{DecoderRequest::BufferRequest{time}});
}

runtime::Task<Status> PlayerDecoderParticipant::connect_video(
    vp::ChannelSender<vp::VideoChannelMessage> frames,
    vp::ChannelSender<vp::VideoChannelMessage> urgent_frames) {
    return queue(requests_, DecoderRequest{DecoderRequest::RegisterVideoSource{
                                std::move(frames), std::move(urgent_frames)}});
}

runtime::Task<Status> PlayerDecoderParticipant::connect_audio(
    vp::ChannelSender<vp::AudioChannelMessage> samples) {
    return queue(requests_,
                 DecoderRequest{DecoderRequest::RegisterAudioSource{std::move(samples)}});
}

runtime::Task<Status> PlayerDecoderParticipant::new_media(std::string path) {
    return queue(requests_, DecoderRequest{DecoderRequest::NewMedia{std::move(path)}});
}

}  // namespace velmora::service::player
