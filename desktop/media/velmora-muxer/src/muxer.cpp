#include "velmora/muxer/muxer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fmt/format.h"
#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"

namespace velmora::muxer {
namespace {

constexpr const char* kTarget = "velmora_muxer::muxer";

double seconds_of(const sample::Time& t) {
    return static_cast<double>(t.value) / t.timescale;
}

// One input: its decoder, its offset and one looked-ahead sample.
struct Reader {
    std::unique_ptr<decode::Decoder> decoder;
    double offset = 0;
    bool video = false;
    std::optional<decode::DecodedSample> ahead;
    bool ended = false;

    // The next sample of this reader's kind at or after the offset, moved so that the offset
    // becomes time zero.
    Result<std::optional<decode::DecodedSample>> next() {
        for (;;) {
            auto item = TRY(decoder->read());
            if (!item) return std::optional<decode::DecodedSample>();
            if (item->is_video() != video) continue;
            const sample::Time t = video ? item->video()->time() : item->audio()->time();
            if (seconds_of(t) < offset) continue;
            const double whole = std::floor(offset);
            time::Duration shift{static_cast<std::uint64_t>(whole),
                                 static_cast<std::uint32_t>(std::llround((offset - whole) * 1e9))};
            if (shift.nanoseconds >= 1'000'000'000u) {
                shift.seconds += 1;
                shift.nanoseconds -= 1'000'000'000u;
            }
            const sample::Time moved = TRY(time::subtract_duration_from_time(t, shift));
            if (video)
                return std::optional(
                    decode::DecodedSample{sample::retime_video_sample(item->video(), moved)});
            return std::optional(
                decode::DecodedSample{sample::retime_audio_sample(item->audio(), moved)});
        }
    }

    Status look_ahead() {
        if (ended || ahead) return {};
        ahead = TRY(next());
        if (!ahead) ended = true;
        return {};
    }

    std::optional<double> ahead_time() const {
        if (!ahead) return std::nullopt;
        return seconds_of(video ? ahead->video()->time() : ahead->audio()->time());
    }
};

Result<Reader> open_reader(const MuxerInput& input, bool video, double& length) {
    log::info(kTarget, "Loading {} decoder for path {}", video ? "video" : "audio",
              quoted_path(input.path));
    auto options = decode::default_decoder_options();
    options.path = input.path;
    if (video) {
        options.video.formats = {sample::VideoSampleFormat::NV12, sample::VideoSampleFormat::RGBA,
                                 sample::VideoSampleFormat::BGRA};
    } else {
        options.audio.channel_layout = sample::stereo_layout();
        options.audio.sample_rate = 48000;
        options.audio.raw_timestamps = false;
    }
    Reader reader;
    reader.decoder = TRY(decode::create_decoder(std::move(options)));
    const double duration = TRY(reader.decoder->duration());
    if (input.start_offset < 0) return Err("Start offset must be non-negative");
    reader.offset = input.start_offset;
    reader.video = video;
    length = duration - input.start_offset;
    return reader;
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

Status mux(MuxerOptions options) {
    // The progress sender goes with this call, however it ends.
    auto progress = std::move(options.progress);
    options.progress.reset();
    std::optional<Reader> audio, video;
    double audio_length = 0, video_length = 0;
    if (options.audio) audio = TRY(open_reader(*options.audio, false, audio_length));
    if (options.video) video = TRY(open_reader(*options.video, true, video_length));

    log::info(kTarget, "Creating encoder for path {}", quoted_path(options.output_path));
    encode::EncoderOptions encoder_options;
    encoder_options.output_path = options.output_path;
    encoder_options.preferred_video_encoder = options.preferred_video_encoder;
    encoder_options.video_enabled = video.has_value();
    encoder_options.fragmented = false;
    encoder_options.quality = 2;
    if (audio)
        encoder_options.audio_codec = video ? encode::AudioCodec::Aac : encode::AudioCodec::Wav;
    auto encoder = TRY(encode::create_encoder(std::move(encoder_options)));

    double total = 0;
    if (!std::isnan(audio_length)) total = audio_length;
    if (!std::isnan(video_length))
        total = std::isnan(total) ? video_length : std::max(total, video_length);

    log::info(kTarget, "Starting muxing for output path {}", quoted_path(options.output_path));
    auto last_report = std::chrono::steady_clock::now();
    for (;;) {
        if (audio) TRY(audio->look_ahead());
        if (video) TRY(video->look_ahead());
        const auto at = audio ? audio->ahead_time() : std::nullopt;
        const auto vt = video ? video->ahead_time() : std::nullopt;
        double current;
        if (at && vt) {
            current = std::min(*at, *vt);
            if (*at < *vt) {
                TRY(encoder->send_audio_sample(audio->ahead->audio()));
                audio->ahead.reset();
            } else {
                TRY(encoder->send_video_sample(video->ahead->video()));
                video->ahead.reset();
            }
        } else if (at) {
            current = *at;
            TRY(encoder->send_audio_sample(audio->ahead->audio()));
            audio->ahead.reset();
        } else if (vt) {
            current = *vt;
            TRY(encoder->send_video_sample(video->ahead->video()));
            video->ahead.reset();
        } else {
            return encoder->finish();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report < std::chrono::milliseconds(500)) continue;
        last_report = now;
        // Only a finite, positive total gives a fraction; it is kept within 0…1.
        if (!(std::isfinite(total) && total > 0)) continue;
        const float fraction = static_cast<float>(std::clamp(current / total, 0.0, 1.0));
        if (progress) TRY(progress->send(fraction));
        if (log::level_enabled(log::Level::Info)) {
            log::info(kTarget, "Progress with muxing: {:.2f}% ({:.2f}s / {:.2f}s)",
                      fraction * 100.0, current, total);
        }
    }
}

}  // namespace velmora::muxer
