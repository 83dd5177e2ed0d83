#include <deque>

#include "streams.hpp"
#include "velmora/log/log.hpp"

namespace velmora::encode {

std::string_view audio_codec_name(AudioCodec codec) {
    return codec == AudioCodec::Aac ? "Aac" : "Wav";
}

namespace {

class FFmpegEncoder final : public Encoder {
public:
    FFmpegEncoder(OutputPtr output, EncoderOptions options)
        : output_(std::move(output)), options_(std::move(options)) {}

    Status send_video_sample(sample::VideoSamplePtr sample) override {
        if (!options_.video_enabled) return Err("Sent video sample, but video is not enabled");
        if (video_) return video_->encode(*sample);
        if (video_queue_.size() >= kEncoderQueueLimit) {
            return Err("Encoder queue limit reached: no audio sample after " +
                       std::to_string(kEncoderQueueLimit) + " video samples");
        }
        video_queue_.push_back(std::move(sample));
        return initialize();
    }

    Status send_audio_sample(sample::AudioSamplePtr sample) override {
        if (!options_.audio_codec) return Err("Sent audio sample, but audio is not enabled");
        if (audio_) return audio_->encode(*sample);
        if (audio_queue_.size() >= kEncoderQueueLimit) {
            return Err("Encoder queue limit reached: no video sample after " +
                       std::to_string(kEncoderQueueLimit) + " audio samples");
        }
        audio_queue_.push_back(std::move(sample));
        return initialize();
    }

    Status finish() override {
        if (!video_ && !audio_) {
            return Err(
                "Encoder has not been initialized correctly, this usually means some "
                "outputs did not receive any sample.");
        }
        if (video_) TRY(video_->flush());
        if (audio_) TRY(audio_->flush());
        return ffmpeg_check(av_write_trailer(output_.get()));
    }

private:
    Status initialize() {
        const bool video = options_.video_enabled;
        const bool audio = options_.audio_codec.has_value();
        if ((video && video_queue_.empty()) || (audio && audio_queue_.empty())) return {};
        const time::Time start =
            video ? video_queue_.front()->time() : audio_queue_.front()->time();
        const bool global_header = output_->oformat->flags & AVFMT_GLOBALHEADER;
        if (video) {
            const auto& first = *video_queue_.front();
            VideoEncoderParams params;
            params.start_time = start;
            params.time_base = {1, first.time().timescale};
            params.stream_index = 0;
            params.width = first.width();
            params.height = first.height();
            params.pixel_format = first.data()->view()->format();
            params.quality = options_.quality;
            params.global_header = global_header;
            params.low_latency = options_.fragmented;
            video_ = TRY(VideoStreamEncoder::create(params, output_.get()));
        }
        if (audio) {
            const auto& first = *audio_queue_.front();
            const auto layout = first.channel_layout();
            if (layout.is_custom()) {
                return Err("Custom layout is not supported for encoder: " +
                           std::to_string(layout.as_custom()));
            }
            AudioEncoderParams params;
            params.start_time = start;
            params.time_base = {1, first.time().timescale};
            params.stream_index = video ? 1 : 0;
            params.input_sample_rate = params.output_sample_rate = first.sample_rate();
            params.quality = options_.quality;
            params.input_stereo = params.output_stereo = layout.is_stereo();
            params.codec = *options_.audio_codec;
            params.global_header = global_header;
            audio_ = TRY(AudioStreamEncoder::create(params, output_.get()));
        }
        AVDictionary* dict = nullptr;
        if (options_.fragmented) {
            av_dict_set(&dict, "movflags", "frag_keyframe+empty_moov", 0);
            // A fragment closes at least every second, whatever the key-frame interval, so that
            // a recording cut off by a crash loses at most about the last second.
            av_dict_set(&dict, "frag_duration", "1000000", 0);
            // Every written packet reaches the file at once: a fragment held in the output
            // buffer (32 KiB, many seconds of a still screen) would die with the process.
            av_dict_set(&dict, "flush_packets", "1", 0);
        }
        const int rc = avformat_write_header(output_.get(), &dict);
        av_dict_free(&dict);
        TRY(ffmpeg_check(rc));
        if (video_) {
            if (output_->nb_streams == 0) return Err("Could not get stream with index 0");
            const AVRational tb = output_->streams[0]->time_base;
            if (tb.num != 0) video_->set_stream_time_base(tb);
            auto queue = std::move(video_queue_);
            video_queue_.clear();
            for (const auto& s : queue) TRY(video_->encode(*s));
        }
        if (audio_) {
            TRY(audio_->read_stream_time_base());
            auto queue = std::move(audio_queue_);
            audio_queue_.clear();
            for (const auto& s : queue) TRY(audio_->encode(*s));
        }
        return {};
    }

    OutputPtr output_;
    EncoderOptions options_;
    std::deque<sample::VideoSamplePtr> video_queue_;
    std::deque<sample::AudioSamplePtr> audio_queue_;
    // Declared after the output: they are released before it.
    std::unique_ptr<VideoStreamEncoder> video_;
    std::unique_ptr<AudioStreamEncoder> audio_;
};

}  // namespace

Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options) {
    log::info(kEncoderTarget, "Using FFmpegEncoder for file: {}", options.output_path.string());
    if (!options.audio_codec && !options.video_enabled) {
        return Err("At least one of audio or video must be enabled");
    }
    auto output = TRY(open_output(options.output_path));
    return std::unique_ptr<Encoder>(new FFmpegEncoder(std::move(output), std::move(options)));
}

}  // namespace velmora::encode
