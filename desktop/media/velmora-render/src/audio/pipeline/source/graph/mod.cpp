#include "velmora/render/audio/source.hpp"

namespace velmora::render {

namespace nc = audio_filter_noise_cancelling;

AudioGraph::AudioGraph(audio_filter::AudioSourcePtr source,
                       std::shared_ptr<nc::NoiseCancellingAudioFilter> noise,
                       std::uint8_t channel_shift, bool auto_engine_nnnoiseless)
    : source_(std::move(source)),
      noise_(std::move(noise)),
      volume_(std::make_shared<audio_filter_volume::VolumeAudioFilter>(noise_)),
      channels_(1u + channel_shift),
      auto_engine_nnnoiseless_(auto_engine_nnnoiseless) {}

Status AudioGraph::seek_graph(std::int64_t position, const AudioSettings& settings) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    const bool first = !applied_mode_.has_value();
    // Exact comparisons: a NaN never equals what was applied, so it is applied again.
    if (first || !(settings.volume == applied_volume_)) {
        volume_->set_volume(settings.volume);
        applied_volume_ = settings.volume;
    }
    if (first || !(settings.noise_cancelling_strength == applied_strength_)) {
        noise_->set_strength(settings.noise_cancelling_strength);
        applied_strength_ = settings.noise_cancelling_strength;
    }
    if (first || settings.noise_cancelling_mode != *applied_mode_) {
        nc::NoiseCancellingEngine engine = nc::NoiseCancellingEngine::NnNoiseless;
        switch (settings.noise_cancelling_mode) {
            case RenderNoiseCancellingMode::Quality:
                engine = nc::NoiseCancellingEngine::DeepFilterNet;
                break;
            case RenderNoiseCancellingMode::Speed:
                engine = nc::NoiseCancellingEngine::NnNoiseless;
                break;
            case RenderNoiseCancellingMode::Auto:
                engine = auto_engine_nnnoiseless_ ? nc::NoiseCancellingEngine::NnNoiseless
                                                  : nc::NoiseCancellingEngine::DeepFilterNet;
                break;
        }
        noise_->set_engine(engine);
        applied_mode_ = settings.noise_cancelling_mode;
    }
    return volume_->seek(position);
}

Result<std::unique_ptr<AudioGraph>> new_audio_graph(const std::filesystem::path& path,
                                                    std::uint32_t sample_rate,
                                                    std::uint8_t channel_shift,
                                                    const nc::NoiseCancellingModels& models,
                                                    bool auto_engine_nnnoiseless) {
    if (sample_rate != 48000)
        return Err(
            "AudioGraph only supports 48kHz sample rate, because the noise removal filter "
            "currently only supports 48kHz");
    auto options = decode::default_decoder_options();
    options.path = path;
    options.audio.sample_rate = 48000;
    options.audio.channel_layout =
        channel_shift == 0 ? sample::mono_layout() : sample::stereo_layout();
    // FFmpeg decodes the audio; only the audio stream is read (video frames would be dropped
    // unread anyway).
    options.preference = decode::DecoderPreference::FFmpeg;
    options.streams = decode::DecoderStreams::Audio;
    auto decoder = TRY(decode::create_decoder(std::move(options)));
    auto source = std::make_shared<DecoderAudioSource>(std::move(decoder), sample_rate);
    auto noise = TRY(nc::NoiseCancellingAudioFilter::create(models, source));
    return std::make_unique<AudioGraph>(std::move(source), std::move(noise), channel_shift,
                                        auto_engine_nnnoiseless);
}

}  // namespace velmora::render
