#pragma once

// Camera sessions: a device's native modes become candidate configurations, the one nearest
// the requested size and rate among the accepted formats wins (or, with none accepted, YUYV or
// MJPEG at the winner's size is captured and converted), and a thread named "camera-capture-"
// + name copies every frame top-down into a pool buffer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/camera_source.hpp"
#include "velmora/capture/capture_samples.hpp"
#include "velmora/capture/screen.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::capture {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kFourccNV12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t kFourccAR24 = fourcc('A', 'R', '2', '4');
inline constexpr std::uint32_t kFourccXR24 = fourcc('X', 'R', '2', '4');
inline constexpr std::uint32_t kFourccYUYV = fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kFourccMJPG = fourcc('M', 'J', 'P', 'G');

// NV12 → NV12, AR24 and XR24 → BGRA; nothing else maps.
std::optional<VideoSampleFormat> camera_format_for_fourcc(std::uint32_t code);
// The four characters, for codes that map to no format.
std::string fourcc_text(std::uint32_t code);

// One candidate: a native pixel format, size and rate, or a converted capture.
struct CameraCandidate {
    std::uint32_t fourcc = 0;  // what the device delivers
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float frame_rate = 0;
    bool native = true;
    // For a converted capture: the format each frame is converted to.
    std::optional<VideoSampleFormat> converted_to;
};

// "1280x720@30 NV12"; a code without format shows its characters ("1280x720@30 MJPG").
std::string display_text(const CameraCandidate& c);

struct CameraResolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The candidate with the lowest |Δheight| + |Δwidth| + 10 × |Δrate| against the request (else
// 1920 × 1080 at 30), the first of equal scores; "No configurations available" for none.
Result<CameraCandidate> rank_camera_configurations(
    const std::vector<CameraCandidate>& candidates,
    const std::optional<CameraResolution>& resolution, const std::optional<float>& frame_rate);

// The configuration a session uses: the best accepted native candidate, else a converted
// capture to the first accepted NV12 or BGRA (YUYV, else MJPEG, at the winner's size, at the
// rate nearest the winner's); "No compatible format found" when there is none.
Result<CameraCandidate> choose_camera_configuration(
    const std::vector<CameraCandidate>& candidates, const std::vector<VideoSampleFormat>& formats,
    const std::optional<CameraResolution>& resolution, const std::optional<float>& frame_rate);

// One delivered frame, valid until the next read. `stride` is negative for a bottom-up frame
// (its first row in memory is the picture's last row).
struct CameraFrame {
    const std::byte* data = nullptr;
    std::size_t size = 0;
    std::int64_t stride = 0;
    std::optional<std::int64_t> time_ns;  // the device's monotonic stamp, when it gives one
};

// A camera as a session drives it.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    // Native modes in the device's order (one per format, size and rate).
    virtual Result<std::vector<CameraCandidate>> modes() = 0;
    virtual Status configure(const CameraCandidate& configuration) = 0;
    virtual Status start() = 0;
    // The next frame, or nothing when none came within `timeout`. Fails when the stream ends
    // or the device is gone.
    virtual Result<std::optional<CameraFrame>> next_frame(std::chrono::milliseconds timeout) = 0;
};

// A V4L2 capture node, streamed through 4 mapped buffers.
Result<std::unique_ptr<CameraDevice>> open_v4l2_camera(const std::string& path);

// A camera that draws a moving pattern at the configured rate on `clock`.
struct SyntheticCameraOptions {
    std::vector<CameraCandidate> modes;
    runtime::Clock* clock = nullptr;        // null: the machine's clock
    bool bottom_up = false;                 // BGRA frames delivered bottom-up
    std::size_t short_by = 0;               // bytes cut from every frame
    std::optional<std::size_t> fail_after;  // frames before the device vanishes
};
std::unique_ptr<CameraDevice> make_synthetic_camera(SyntheticCameraOptions options);
// Candidates from enumerated modes (a rate of denominator / numerator each); a mode with a
// zero in its interval has no rate and is left out.
std::vector<CameraCandidate> camera_candidates(const std::vector<CameraMode>& modes);

struct CameraSessionRequest {
    std::string name;
    std::unique_ptr<CameraDevice> device;
    std::vector<VideoSampleFormat> formats{VideoSampleFormat::BGRA};
    std::optional<float> frame_rate;
    std::optional<CameraResolution> resolution;
    std::optional<shared_pool::ProducerPool> pool;  // required
    VideoSink samples;
    ErrorSink errors;
};

namespace detail {
struct CameraSignals;
}

// Releasing it closes the signal channel; the thread ends at its next look (within 100 ms).
class CameraSessionHandle {
public:
    explicit CameraSessionHandle(std::shared_ptr<detail::CameraSignals> signals);
    CameraSessionHandle(CameraSessionHandle&&) noexcept = default;
    CameraSessionHandle& operator=(CameraSessionHandle&&) noexcept = default;
    ~CameraSessionHandle();

    // "Failed to send start signal" once the thread has ended.
    Status start() const;
    // Logs "Failed to send stop signal: …" once the thread has ended; never fails.
    void stop() const;

private:
    std::shared_ptr<detail::CameraSignals> signals_;
};

// Configures the device and starts the thread, which waits for the start signal.
Result<CameraSessionHandle> create_camera_session(CameraSessionRequest request);

}  // namespace velmora::capture
