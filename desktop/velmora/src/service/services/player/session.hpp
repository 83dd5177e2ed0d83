#pragma once

// The player service's side of its playback session: one decoder worker per media, on a thread
// of its own, and the participant through which the session drives it. The worker decodes ahead
// only while the session's channels have room and otherwise sleeps on its request channel.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/playback/session.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/shared_pool/producer.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::service::player {

inline constexpr const char* kPlayerLogTarget = "velmora::service::services::player";
// Slots of a decoder worker's request channel.
inline constexpr std::size_t kDecoderRequestCapacity = 8;

struct DecoderRequest {
    struct NewMedia {
        std::string path;
    };
    struct RegisterVideoSource {
        velmora::playback::ChannelSender<velmora::playback::VideoSourceMessage> main;
        std::optional<velmora::playback::ChannelSender<velmora::playback::VideoSourceMessage>>
            urgent;
    };
    struct RegisterAudioSource {
        velmora::playback::ChannelSender<velmora::playback::AudioSourceMessage> channel;
    };
    // `time` is media time: the start offset is added when the decoder is sought.
    struct Seek {
        double time = 0.0;
        velmora::playback::SeekId seek_id = 0;
    };
    struct BufferRequest {
        double time = 0.0;
    };
    struct Terminate {};

    std::variant<NewMedia, RegisterVideoSource, RegisterAudioSource, Seek, BufferRequest, Terminate>
        value;
};

using DecoderOpener =
    std::function<Result<std::unique_ptr<decode::Decoder>>(decode::DecoderOptions)>;

struct DecoderWorkerInputs {
    std::string media_id;
    store::PlayerMediaKind kind = store::PlayerMediaKind::Video;
    std::optional<shared_pool::ProducerPool> pool;
    runtime::Receiver<DecoderRequest> requests;
    // Seconds into the file where the media starts. Negative or not finite: 0, with a warning.
    double start_offset = 0.0;
    bool hardware_decoding = false;
    DecoderOpener open = decode::create_decoder;
};

// "Video" or "Audio".
std::string_view player_media_kind_name(store::PlayerMediaKind kind);

// The options of a media's decoder: frames of at most 1920 pixels on their longer side in the
// pool, the media's stream only, FFmpeg unless hardware decoding is allowed.
decode::DecoderOptions player_decoder_options(const std::string& path, store::PlayerMediaKind kind,
                                              std::optional<shared_pool::ProducerPool> pool,
                                              bool hardware_decoding);

// The worker's body, blocking on its request channel and on full session channels. Success on
// Terminate, a closed request channel or a closed session channel; an error when a decoder cannot
// be opened or sought, or a sample's time cannot be shifted by the start offset.
Status run_player_decoder_worker(DecoderWorkerInputs inputs);

// The worker on its thread ("decoder-<media id>-<kind>"); an error is logged as "Failed to run
// decoder" with the error.
std::thread spawn_player_decoder_worker(DecoderWorkerInputs inputs);

// A media's participant, on the video or the audio side of the session by its kind. Each call
// queues one request, waiting for room; a worker that has ended fails it with the closed
// channel's error. Its release queues `Terminate` and lets the thread run on unjoined.
class PlayerDecoderParticipant final : public velmora::playback::VideoPlaybackParticipant,
                                       public velmora::playback::AudioPlaybackParticipant {
public:
    PlayerDecoderParticipant(std::string media_id, store::PlayerMediaKind kind,
                             runtime::Sender<DecoderRequest> requests, std::thread thread);
    ~PlayerDecoderParticipant() override;

    // The media id followed by "-audio" or "-video".
    std::string name() const override;
    const std::string& media_id() const { return media_id_; }
    store::PlayerMediaKind kind() const { return kind_; }

    // The session's audio flag is not looked at: a worker has one medium.
    runtime::Task<Status> seek(bool audio, double time, velmora::playback::SeekId seek_id) override;
    runtime::Task<Status> render(bool audio, double time) override;
    runtime::Task<Status> connect_video(
        velmora::playback::ChannelSender<velmora::playback::VideoChannelMessage> frames,
        velmora::playback::ChannelSender<velmora::playback::VideoChannelMessage> urgent_frames)
        override;
    runtime::Task<Status> connect_audio(
        velmora::playback::ChannelSender<velmora::playback::AudioChannelMessage> samples) override;
    // The media's file, from the handler.
    runtime::Task<Status> new_media(std::string path);

private:
    std::string media_id_;
    store::PlayerMediaKind kind_;
    runtime::Sender<DecoderRequest> requests_;
};

}  // namespace velmora::service::player
