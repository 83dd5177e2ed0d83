#include "velmora/sample/sample.hpp"

namespace velmora::sample {
namespace {

// The inner frame with a time of its own; every other operation goes to the inner sample.
class RetimedVideoSample final : public VideoSample {
public:
    RetimedVideoSample(VideoSamplePtr inner, Time time) : inner_(std::move(inner)), time_(time) {}
    std::uint32_t width() const override { return inner_->width(); }
    std::uint32_t height() const override { return inner_->height(); }
    Time time() const override { return time_; }
    std::unique_ptr<VideoSampleData> data() const override { return inner_->data(); }

private:
    VideoSamplePtr inner_;
    Time time_;
};

class RetimedAudioSample final : public AudioSample {
public:
    RetimedAudioSample(AudioSamplePtr inner, Time time) : inner_(std::move(inner)), time_(time) {}
    AudioSampleFormat format() const override { return inner_->format(); }
    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    AudioSampleChannelLayout channel_layout() const override { return inner_->channel_layout(); }
    Time time() const override { return time_; }
    std::uint64_t samples() const override { return inner_->samples(); }
    std::unique_ptr<AudioSampleData> data() const override { return inner_->data(); }

private:
    AudioSamplePtr inner_;
    Time time_;
};

}  // namespace

VideoSamplePtr retime_video_sample(VideoSamplePtr sample, Time time) {
    return std::make_shared<RetimedVideoSample>(std::move(sample), time);
}

AudioSamplePtr retime_audio_sample(AudioSamplePtr sample, Time time) {
    return std::make_shared<RetimedAudioSample>(std::move(sample), time);
}

}  // namespace velmora::sample
