#pragma once

// The capture set: from one `CaptureOptions` it makes every session of a recording (the
// microphones, cameras, screens and the cursor), the five broadcasts they publish on and the
// producer pool whose buffers carry the frames; it starts and stops them together.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/camera.hpp"
#include "velmora/capture/capture_samples.hpp"
#include "velmora/capture/cursor_capture.hpp"
#include "velmora/capture/microphone.hpp"
#include "velmora/capture/model/capture.hpp"
#include "velmora/capture/screen.hpp"
#include "velmora/capture/screen_source.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::capture {

// The error of every capture operation. The sessions here only make `Other`; the other kinds
// keep their tags for the recording side that matches on them.
class CaptureSourceError {
public:
    enum class Kind : std::uint8_t {
        Disconnected = 0,
        SCKTimeout = 1,
        SCKStreamError = 2,
        AVSessionRuntimeError = 3,
        AVSessionInterrupted = 4,
        Other = 5,
    };
    static CaptureSourceError other(Error error);
    static CaptureSourceError with_code(Kind kind, std::int32_t code = 0);

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    // The wrapped error of `Other`.
    const Error* error() const { return kind_ == Kind::Other ? &error_ : nullptr; }
    // "disconnected", "sck stream error: 5", …; `Other` shows its error's text.
    std::string text() const;
    // "Disconnected", "SCKStreamError(5)", "Other(…)".
    std::string debug_text() const;

private:
    Kind kind_ = Kind::Other;
    std::int32_t code_ = 0;
    Error error_;
};

struct CapturedSamplePacket {
    SharedCaptureSource source;
    std::variant<VideoSamplePtr, AudioSamplePtr> sample;
};

struct CaptureErrorPacket {
    SharedCaptureSource source;
    std::shared_ptr<const CaptureSourceError> error;
};

struct CameraSourceSpec {
    SharedCaptureSource source;
    std::optional<float> frame_rate;
    std::optional<CameraResolution> resolution;
};

struct MicrophoneSourceSpec {
    SharedCaptureSource source;
    // Client properties do not exist on this system; kept for the callers that set it.
    bool skip_client_properties = false;
};

struct ScreenSourceSpec {
    SharedCaptureSource source;
    std::optional<ScreenCaptureRegion> region;
    std::uint32_t target_fps = 60;
    bool preserve_original_cursor = false;
    // Which capture path the caller asked for; both mean the same grab here.
    bool current_capture = true;
    bool legacy_capture = false;
};

struct CaptureOptions {
    // How long a pool buffer rests before it is handed out again.
    std::uint64_t pool_unmap_delay_ms = 500;
    std::vector<VideoSampleFormat> formats{VideoSampleFormat::BGRA};
    std::vector<CameraSourceSpec> camera_sources;
    std::vector<MicrophoneSourceSpec> microphone_sources;
    std::vector<ScreenSourceSpec> screen_sources;
    std::size_t microphone_queue_capacity = 20;
    std::size_t camera_queue_capacity = 6;
    std::size_t screen_queue_capacity = 4;
    bool enable_screen_refresh = true;
    // Set by the local-capture service; the set does not read it.
    bool retain_native_video_samples = false;
    // The X display of the screens and the pointer (empty: $DISPLAY).
    std::string display;
};

CaptureOptions default_capture_options();

// The pool's options: the pool defaults with the rest time and the scope "capture-" + the
// execution scope's name.
shared_pool::ProducerPoolOptions capture_pool_options(std::uint64_t unmap_delay_ms,
                                                      execution_scope::ExecutionScope scope);

class CaptureSet {
public:
    ~CaptureSet();
    CaptureSet(const CaptureSet&) = delete;
    CaptureSet& operator=(const CaptureSet&) = delete;

    // Microphones, cameras, screens, the cursor; stops at the first failure.
    Status start();
    // The same order; microphones and cameras only log a session that has ended.
    Status stop();

    runtime::BroadcastReceiver<CapturedSamplePacket> subscribe_microphone_samples() const;
    runtime::BroadcastReceiver<CapturedSamplePacket> subscribe_camera_samples() const;
    runtime::BroadcastReceiver<CapturedSamplePacket> subscribe_screen_samples() const;
    runtime::BroadcastReceiver<CursorCaptureEvent> subscribe_cursor_events() const;
    runtime::BroadcastReceiver<CaptureErrorPacket> subscribe_capture_errors() const;

    const shared_pool::ProducerPool& pool() const { return pool_; }
    std::size_t session_count() const {
        return microphones_.size() + cameras_.size() + screens_.size();
    }

private:
    friend Result<std::unique_ptr<CaptureSet>> create_capture_set(CaptureOptions,
                                                                  shared_pool::ProducerPool);
    explicit CaptureSet(shared_pool::ProducerPool pool) : pool_(std::move(pool)) {}

    shared_pool::ProducerPool pool_;
    std::vector<MicrophoneSessionHandle> microphones_;
    std::vector<CameraSessionHandle> cameras_;
    std::vector<ScreenCaptureHandle> screens_;
    std::unique_ptr<CursorCapture> cursor_;
    runtime::BroadcastSender<CapturedSamplePacket> microphone_samples_;
    runtime::BroadcastSender<CapturedSamplePacket> camera_samples_;
    runtime::BroadcastSender<CapturedSamplePacket> screen_samples_;
    runtime::BroadcastSender<CursorCaptureEvent> cursor_events_;
    runtime::BroadcastSender<CaptureErrorPacket> errors_;
};

// Creates the pool (`capture_pool_options` in this process's execution scope) and the set.
Result<std::unique_ptr<CaptureSet>> create_capture_set(CaptureOptions options);
// The same on a pool made by the caller.
Result<std::unique_ptr<CaptureSet>> create_capture_set(CaptureOptions options,
                                                       shared_pool::ProducerPool pool);

// What the grab code reads for a screen source.
ScreenTarget screen_target(const NativeScreenSource& source, const std::string& display);
// The device behind a camera source: the synthetic camera or its V4L2 node.
Result<std::unique_ptr<CameraDevice>> open_camera_device(const NativeCameraSource& source);

// One screenshot per source, by id (a later source of the same id replaces an earlier one). A
// source that is no screen fails the whole call ("Source is not a NativeScreenSource"); a
// source that cannot be read is logged and left out.
Result<std::map<std::string, ScreenshotSamplePtr>> take_screenshots(
    const std::vector<SharedCaptureSource>& sources, float scale, const std::string& display = {});

}  // namespace velmora::capture
