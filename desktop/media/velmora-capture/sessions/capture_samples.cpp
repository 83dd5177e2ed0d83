#include "velmora/capture/capture_samples.hpp"

#include <algorithm>

namespace velmora::capture {
namespace {

using sample::SharedVideoSampleData;
using sample::VideoSampleData;
using sample::VideoSamplePacketSharedDataPlane;
using sample::VideoSamplePlane;
using sample::VideoSampleView;

// The planes of a frame in one pool buffer: offsets and sizes, each cut to the buffer so that
// no view reads past it. `split_nv12` makes an NV12 frame show its two planes (cameras);
// screens always show one plane.
std::vector<VideoSamplePacketSharedDataPlane> pool_planes(const shared_pool::SharedBuffer& buffer,
                                                          std::uint32_t height,
                                                          std::uint32_t stride,
                                                          VideoSampleFormat format,
                                                          bool split_nv12) {
    auto size = static_cast<std::uint64_t>(buffer.bytes().size());
    if (format == VideoSampleFormat::NV12 && split_nv12) {
        std::uint64_t luma = std::min<std::uint64_t>(std::uint64_t(stride) * height, size);
        return {
            {0, static_cast<std::uint32_t>(luma), stride},
            {static_cast<std::uint32_t>(luma), static_cast<std::uint32_t>(size - luma), stride}};
    }
    return {{0, static_cast<std::uint32_t>(size), stride}};
}

class ScreenshotView final : public VideoSampleView {
public:
    explicit ScreenshotView(const ScreenshotSample& s) : s_(s) {}
    VideoSampleFormat format() const override { return VideoSampleFormat::BGRA; }
    std::vector<VideoSamplePlane> planes() const override {
        return {{s_.pixels(), s_.width() * 4}};
    }

private:
    const ScreenshotSample& s_;
};

class ScreenshotData final : public VideoSampleData {
public:
    explicit ScreenshotData(const ScreenshotSample& s) : s_(s) {}
    std::unique_ptr<VideoSampleView> view() const override {
        return std::make_unique<ScreenshotView>(s_);
    }
    std::optional<SharedVideoSampleData> shared() const override { return std::nullopt; }

private:
    const ScreenshotSample& s_;
};

class MicrophoneSample final : public sample::AudioSample {
public:
    MicrophoneSample(shared_pool::SharedBuffer buffer, Time time, std::uint64_t samples,
                     std::uint32_t channels, std::uint32_t sample_rate)
        : buffer_(std::move(buffer)),
          time_(time),
          samples_(samples),
          channels_(channels),
          sample_rate_(sample_rate) {}

    std::uint32_t sample_rate() const override { return sample_rate_; }
    sample::AudioSampleChannelLayout channel_layout() const override {
        if (channels_ == 1) return sample::mono_layout();
        if (channels_ == 2) return sample::stereo_layout();
        return sample::custom_layout(channels_);
    }
    Time time() const override { return time_; }
    std::uint64_t samples() const override { return samples_; }
    std::unique_ptr<sample::AudioSampleData> data() const override {
        auto bytes = buffer_.bytes();
        // A trailing partial value is left out.
        std::span<const float> values(reinterpret_cast<const float*>(bytes.data()),
                                      bytes.size() / sizeof(float));
        return std::make_unique<sample::OwnedAudioSampleData>(values);
    }

private:
    shared_pool::SharedBuffer buffer_;
    Time time_;
    std::uint64_t samples_;
    std::uint32_t channels_;
    std::uint32_t sample_rate_;
};

}  // namespace

VideoSamplePtr make_camera_sample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  VideoSampleFormat format) {
    auto planes = pool_planes(buffer, height, stride, format, true);
    return sample::make_shared_video_sample(std::move(planes), std::move(buffer), time, width,
                                            height, format);
}

VideoSamplePtr make_screen_sample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  VideoSampleFormat format) {
    auto planes = pool_planes(buffer, height, stride, format, false);
    return sample::make_shared_video_sample(std::move(planes), std::move(buffer), time, width,
                                            height, format);
}

ScreenshotSample::ScreenshotSample(std::vector<std::byte> pixels, std::uint32_t width,
                                   std::uint32_t height)
    : pixels_(std::move(pixels)), width_(width), height_(height) {}

std::unique_ptr<sample::VideoSampleData> ScreenshotSample::data() const {
    return std::make_unique<ScreenshotData>(*this);
}

AudioSamplePtr make_microphone_sample(shared_pool::SharedBuffer buffer, Time time,
                                      std::uint64_t samples, std::uint32_t channels,
                                      std::uint32_t sample_rate) {
    return std::make_shared<MicrophoneSample>(std::move(buffer), time, samples, channels,
                                              sample_rate);
}

}  // namespace velmora::capture
