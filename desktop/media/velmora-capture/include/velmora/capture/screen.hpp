#pragma once

// Screen capture: sessions that grab a display (the root window inside a monitor's rectangle)
// or a window (its Composite pixmap, so covered content is included) with MIT-SHM on a timer,
// the copy of a grab into a pool buffer, the refresher that asks an idle session for a grab,
// and screenshots made by the same grab code.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/capture_samples.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::capture {

// A rectangle relative to the captured display or window.
struct CaptureRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What a screen session or a screenshot reads, on the X display `display` (empty: $DISPLAY).
struct ScreenTarget {
    std::string display;
    bool is_window = false;
    std::uint32_t window = 0;  // XID of a window
    std::string monitor;       // RandR monitor name of a display
    std::int32_t x = 0;        // the monitor's rectangle in root coordinates
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The frame format from the consumer's preference: BGRA or RGBA as they come (NV12 is skipped);
// "No supported color format found for screen capture" when none is left.
Result<VideoSampleFormat> choose_screen_format(const std::vector<VideoSampleFormat>& formats);

// One grab: rows of 4-byte pixels in B, G, R, X order, `pitch` bytes apart. `opaque` when the
// fourth byte is padding (it becomes 255 in the copy).
struct GrabbedImage {
    const std::byte* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0;
    bool opaque = true;
};

// The size of a sample: the region's, or the frame's. Fails ("Failed to create subregion
// texture") for a region without area.
Result<std::pair<std::uint32_t, std::uint32_t>> screen_sample_size(
    std::uint32_t frame_width, std::uint32_t frame_height,
    const std::optional<CaptureRect>& region);

// Copies a grab into `out` (sample width × height × 4 bytes, stride width × 4). With a region
// the copy starts at its left and top clipped at 0 and ends at its right and bottom clipped to
// the frame (frame_width × frame_height, the size fixed at setup) and to what was grabbed;
// pixels nothing was copied to are opaque black. RGBA swaps red and blue.
void copy_screen_frame(const GrabbedImage& image, std::uint32_t frame_width,
                       std::uint32_t frame_height, const std::optional<CaptureRect>& region,
                       VideoSampleFormat format, std::span<std::byte> out);

// The skip rule and the statistics window of a session, over grab times in nanoseconds.
class FrameGate {
public:
    explicit FrameGate(std::uint32_t target_fps);
    // Minimum distance between accepted frames: 1 / (target_fps × 1.15) s, in nanoseconds.
    std::uint64_t min_interval_ns() const { return min_interval_ns_; }
    // Counts a frame in the statistics window.
    void count() { ++total_frames_; }
    // Whether the frame grabbed at `time_ns` is taken. The first frame is always taken; a frame
    // sooner than the minimum after the last taken one is skipped (and counted so) and does not
    // move the reference.
    bool accept(std::int64_t time_ns);
    std::uint32_t total_frames() const { return total_frames_; }
    std::uint32_t skipped_frames() const { return skipped_frames_; }
    // Called after counting a frame: once `now` is two or more whole seconds past the window's
    // start, logs the statistics line for `name` and starts a new window.
    void roll_statistics(runtime::TimePoint now, const std::string& name);
    void start_statistics(runtime::TimePoint now) { window_start_ = now; }

private:
    std::uint32_t target_fps_;
    std::uint64_t min_interval_ns_;
    bool has_last_ = false;
    std::int64_t last_ns_ = 0;
    std::uint32_t total_frames_ = 0;
    std::uint32_t skipped_frames_ = 0;
    runtime::TimePoint window_start_{};
};

// Watches a session's frame flow: once a second it checks the last frame's instant and, when
// none came for more than 2 s (and it has not acted for 2 s), runs `refresh` (the session's
// immediate grab). Dropping it stops its thread within a second.
class ScreenRefresher {
public:
    ScreenRefresher(std::string name, std::function<Status()> refresh,
                    runtime::Clock& clock = runtime::steady_clock());
    ~ScreenRefresher();
    ScreenRefresher(const ScreenRefresher&) = delete;
    ScreenRefresher& operator=(const ScreenRefresher&) = delete;

    // Called by the session for every frame; never waits for the refresher.
    void mark_active();

    struct State;

private:
    std::shared_ptr<State> state_;
    runtime::Sender<int> wake_;
    std::thread thread_;
};

// Receives a sample; false when nobody receives any more.
using VideoSink = std::function<bool(VideoSamplePtr)>;
// Reports the error that ended a session (the capture set sends it as an error packet); fails
// when nobody listens.
using ErrorSink = std::function<Status(const Error&)>;

struct ScreenSessionRequest {
    std::string name;  // the source's name: thread "screen-capture-" + name, logs
    ScreenTarget target;
    std::optional<CaptureRect> region;
    std::uint32_t target_fps = 60;
    bool preserve_original_cursor = false;
    std::vector<VideoSampleFormat> formats{VideoSampleFormat::BGRA};
    std::optional<shared_pool::ProducerPool> pool;  // required
    VideoSink samples;
    ErrorSink errors;
    bool refresh = false;
    runtime::Clock* clock = nullptr;  // null: the machine's clock
};

namespace detail {
struct ScreenControl;
}

// A running session; releasing it ends the session, started or not, without waiting.
class ScreenCaptureHandle {
public:
    explicit ScreenCaptureHandle(std::shared_ptr<detail::ScreenControl> control);
    ScreenCaptureHandle(ScreenCaptureHandle&&) noexcept = default;
    ScreenCaptureHandle& operator=(ScreenCaptureHandle&&) noexcept = default;
    ~ScreenCaptureHandle();

    Status request_start() const;
    Status request_stop() const;

private:
    std::shared_ptr<detail::ScreenControl> control_;
};

// Sets the session up on its own thread and returns once it waits for the start. A setup
// failure is reported through `errors` and returned as "Failed to receive thread ID".
Result<ScreenCaptureHandle> start_screen_capture(ScreenSessionRequest request);

// Screenshots: nearest-neighbour scaling of a full-size grab by 1 / scale (truncating; a scale
// of exactly 1 keeps the picture; source rows and columns stay inside the image).
ScreenshotSamplePtr scale_screenshot(std::vector<std::byte> pixels, std::uint32_t width,
                                     std::uint32_t height, float scale);

// One still picture of a display or window, B, G, R, 255 per pixel.
Result<ScreenshotSamplePtr> take_screenshot(const ScreenTarget& target, float scale);

// Does nothing here: coordinates are physical pixels already.
void set_screenshot_dpi_awareness();

}  // namespace velmora::capture
