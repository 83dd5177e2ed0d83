#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/sample/sample.hpp"

// Test and tool helpers: samples over memory, pool scopes of their own, temporary directories
// and external commands (ffprobe) for the media tests.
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

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-media-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command (the test's own, fixed text) and returns its standard output.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// "codec,pix_fmt_or_channels,..." per stream, as ffprobe's csv shows them.
inline std::string probe_streams(const std::filesystem::path& file, const std::string& entries) {
    return command_output("ffprobe -v error -show_entries stream=" + entries + " -of csv=p=0 '" +
                          file.string() + "' 2>&1");
}

// The number of packets of the file's first video stream.
inline std::string count_video_packets(const std::filesystem::path& file) {
    return command_output(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        file.string() + "' 2>&1");
}

// A BGRA frame of one colour.
inline VideoSamplePtr solid_bgra_frame(std::uint32_t width, std::uint32_t height, Time time,
                                       std::uint8_t shade) {
    std::vector<std::byte> bytes(std::size_t(width) * height * 4, std::byte(shade));
    return std::make_shared<MemoryVideoSample>(
        width, height, time, VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{std::move(bytes), width * 4}});
}

// An NV12 frame (luma then interleaved chroma) of mid grey.
inline VideoSamplePtr grey_nv12_frame(std::uint32_t width, std::uint32_t height, Time time) {
    const std::uint32_t chroma_rows = (height + 1) / 2;
    std::vector<std::byte> luma(std::size_t(width) * height, std::byte(128));
    std::vector<std::byte> chroma(std::size_t(width) * chroma_rows, std::byte(128));
    return std::make_shared<MemoryVideoSample>(
        width, height, time, VideoSampleFormat::NV12,
        std::vector<MemoryVideoSample::Plane>{{std::move(luma), width},
                                              {std::move(chroma), width}});
}

// A chunk of a sine tone at `hz`, `frames` frames long, every channel alike.
inline AudioSamplePtr sine_chunk(std::uint32_t rate, AudioSampleChannelLayout layout,
                                 std::int64_t start_frame, std::uint32_t frames, float amplitude,
                                 double hz = 440.0) {
    const std::uint32_t channels = channel_count(layout);
    std::vector<float> values(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(start_frame + i) / rate;
        const float v = amplitude * float(std::sin(2 * 3.14159265358979 * hz * t));
        for (std::uint32_t c = 0; c < channels; ++c) values[std::size_t(i) * channels + c] = v;
    }
    return std::make_shared<MemoryAudioSample>(rate, layout, Time{start_frame, std::int32_t(rate)},
                                               std::move(values));
}

}  // namespace velmora::sample::test
