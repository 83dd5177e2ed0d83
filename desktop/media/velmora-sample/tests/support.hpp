#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "velmora/sample/sample.hpp"

namespace velmora::sample::test {

// A frame over planes held in memory.
class MemoryVideoSample final : public VideoSample {
public:
    struct Plane {
        std::vector<std::byte> bytes;
        std::uint32_t bytes_per_row = 0;
    };

    MemoryVideoSample(std::uint32_t width, std::uint32_t height, Time time,
                      VideoSampleFormat format, std::vector<Plane> planes)
        : width_(width),
          height_(height),
          time_(time),
          format_(format),
          planes_(std::move(planes)) {}

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    std::unique_ptr<VideoSampleData> data() const override { return std::make_unique<Data>(*this); }

private:
    struct View final : VideoSampleView {
        explicit View(const MemoryVideoSample& s) : s(s) {}
        VideoSampleFormat format() const override { return s.format_; }
        std::vector<VideoSamplePlane> planes() const override {
            std::vector<VideoSamplePlane> out;
            for (const auto& p : s.planes_) out.push_back({p.bytes, p.bytes_per_row});
            return out;
        }
        const MemoryVideoSample& s;
    };
    struct Data final : VideoSampleData {
        explicit Data(const MemoryVideoSample& s) : s(s) {}
        std::unique_ptr<VideoSampleView> view() const override { return std::make_unique<View>(s); }
        std::optional<SharedVideoSampleData> shared() const override { return std::nullopt; }
        const MemoryVideoSample& s;
    };

    std::uint32_t width_, height_;
    Time time_;
    VideoSampleFormat format_;
    std::vector<Plane> planes_;
};

// An audio chunk over values held in memory.
class MemoryAudioSample final : public AudioSample {
public:
    MemoryAudioSample(std::uint32_t rate, AudioSampleChannelLayout layout, Time time,
                      std::vector<float> values)
        : rate_(rate), layout_(layout), time_(time), values_(std::move(values)) {}
    std::uint32_t sample_rate() const override { return rate_; }
    AudioSampleChannelLayout channel_layout() const override { return layout_; }
    Time time() const override { return time_; }
    std::uint64_t samples() const override {
        auto n = channel_count(layout_);
        return n == 0 ? 0 : values_.size() / n;
    }
    std::unique_ptr<AudioSampleData> data() const override {
        return std::make_unique<OwnedAudioSampleData>(values_);
    }

private:
    std::uint32_t rate_;
    AudioSampleChannelLayout layout_;
    Time time_;
    std::vector<float> values_;
};

inline std::vector<std::byte> bytes_of(std::size_t n, int first = 0) {
    std::vector<std::byte> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::byte(static_cast<unsigned char>(first + i));
    return out;
}

// A pool scope of its own for every test, so tests side by side never share sections.
inline std::string unique_scope() {
    static std::atomic<int> counter{0};
    return "media" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

inline shared_pool::ProducerPool test_producer_pool() {
    auto options = shared_pool::default_producer_pool_options();
    options.scope = unique_scope();
    auto pool = shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev, options);
    if (!pool) std::abort();
    return std::move(pool).value();
}

}  // namespace velmora::sample::test
