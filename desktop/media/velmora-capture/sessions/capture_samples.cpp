#include "velmora/capture/capture_samples.hpp"

#include <algorithm>

namespace velmora::capture {
namespace {

using sample::SharedVideoSampleData;
using sample::VideoSampleData;
using sample::VideoSamplePacketSharedDataPlane;
using sample::VideoSamplePlane;
using sample::VideoSampleView;

// A frame in one pool buffer. `split_nv12` makes an NV12 frame show its two planes (cameras);
// screens always show one plane.
class PoolVideoSample final : public sample::VideoSample {
public:
    PoolVideoSample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                    std::uint32_t height, std::uint32_t stride, VideoSampleFormat format,
                    bool split_nv12)
        : buffer_(std::move(buffer)),
          time_(time),
          width_(width),
          height_(height),
          stride_(stride),
          format_(format),
          split_nv12_(split_nv12) {}

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    std::unique_ptr<VideoSampleData> data() const override { return std::make_unique<Data>(*this); }

private:
    // Offsets and sizes, each cut to the buffer so that no view reads past it.
    std::vector<VideoSamplePacketSharedDataPlane> layout() const {
        auto size = static_cast<std::uint64_t>(buffer_.bytes().size());
        if (format_ == VideoSampleFormat::NV12 && split_nv12_) {
            std::uint64_t luma = std::min<std::uint64_t>(std::uint64_t(stride_) * height_, size);
            return {{0, static_cast<std::uint32_t>(luma), stride_},
                    {static_cast<std::uint32_t>(luma), static_cast<std::uint32_t>(size - luma),
                     stride_}};
        }
        return {{0, static_cast<std::uint32_t>(size), stride_}};
    }

    class View final : public VideoSampleView {
    public:
        explicit View(const PoolVideoSample& s) : s_(s) {}
        VideoSampleFormat format() const override { return s_.format_; }
        std::vector<VideoSamplePlane> planes() const override {
            auto payload = s_.buffer_.bytes();
            std::vector<VideoSamplePlane> out;
            for (const auto& p : s_.layout()) {
                out.push_back({payload.subspan(p.offset, p.size), p.bytes_per_row});
            }
            return out;
        }

    private:
        const PoolVideoSample& s_;
    };

    class Data final : public VideoSampleData {
    public:
        explicit Data(const PoolVideoSample& s) : s_(s) {}
        std::unique_ptr<VideoSampleView> view() const override {
            return std::make_unique<View>(s_);
        }
        std::optional<SharedVideoSampleData> shared() const override {
            return SharedVideoSampleData{s_.format_, s_.buffer_.buffer_ref(), s_.layout()};
        }

    private:
        const PoolVideoSample& s_;
    };

    shared_pool::SharedBuffer buffer_;
    Time time_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t stride_;
    VideoSampleFormat format_;
    bool split_nv12_;
};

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
    return std::make_shared<PoolVideoSample>(std::move(buffer), time, width, height, stride, format,
                                             true);
}

VideoSamplePtr make_screen_sample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  VideoSampleFormat format) {
    return std::make_shared<PoolVideoSample>(std::move(buffer), time, width, height, stride, format,
                                             false);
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
