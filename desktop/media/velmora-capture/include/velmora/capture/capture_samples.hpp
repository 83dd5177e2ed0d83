#pragma once

// The samples that the capture sessions hand out: camera and screen frames in buffers of the
// shared-memory pool, screenshots in memory, microphone chunks of interleaved 32-bit floats in
// pool buffers. All are immutable once made; the pool buffer goes back with the last reference.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"
#include "velmora/time/time.hpp"

namespace velmora::capture {

using sample::AudioSamplePtr;
using sample::VideoSampleFormat;
using sample::VideoSamplePtr;
using time::Time;

// A camera frame. `stride` is the distance between row starts of the first plane (always
// positive: bottom-up frames are flipped while they are copied). An NV12 frame shows two
// planes, luma = the first stride × height bytes and chroma = the rest, each cut to what the
// buffer holds.
VideoSamplePtr make_camera_sample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  VideoSampleFormat format);

// A screen frame: one plane of the whole payload (also for a format that would have more).
VideoSamplePtr make_screen_sample(shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  VideoSampleFormat format);

// A still picture: width × height × 4 bytes, B, G, R, X, rows top-down; time {0, 1}; no shared
// description, so a packet made from it carries its bytes.
class ScreenshotSample final : public sample::VideoSample {
public:
    ScreenshotSample(std::vector<std::byte> pixels, std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return Time{0, 1}; }
    std::unique_ptr<sample::VideoSampleData> data() const override;
    std::span<const std::byte> pixels() const { return pixels_; }

private:
    std::vector<std::byte> pixels_;
    std::uint32_t width_;
    std::uint32_t height_;
};

using ScreenshotSamplePtr = std::shared_ptr<const ScreenshotSample>;

// A microphone chunk: `samples` frames of `channels` interleaved floats in a pool buffer.
// Mono for one channel, Stereo for two (the sessions record with one of those only).
AudioSamplePtr make_microphone_sample(shared_pool::SharedBuffer buffer, Time time,
                                      std::uint64_t samples, std::uint32_t channels,
                                      std::uint32_t sample_rate);

}  // namespace velmora::capture
