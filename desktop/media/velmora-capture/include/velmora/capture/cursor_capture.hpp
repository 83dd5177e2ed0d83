#pragma once

// The pointer during a screen recording: a thread "cursor-capture" listens to the raw pointer
// input of the X display and publishes one event per press, release and (at most every 30 ms)
// movement, placed on the first target that holds the pointer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/capture/model/capture.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::capture {

inline constexpr std::size_t kCursorEventCapacity = 100;
inline constexpr std::chrono::milliseconds kCursorMoveInterval{30};

// One screen being captured; the list order decides which target gets an event when targets
// overlap. Only screen sources (NativeScreenSource) can be targets; others are skipped.
struct CursorCaptureTarget {
    SharedCaptureSource source;
    std::optional<ScreenCaptureRegion> region;
};

// An event relative to the target it was placed on.
struct CursorCaptureEvent {
    SharedCaptureSource source;
    CursorEvent event;
};

struct CursorCaptureOptions {
    // The X display (empty: $DISPLAY).
    std::string display;
    // The monotonic clock of the movement throttle (null: the machine's).
    runtime::Clock* clock = nullptr;
};

class CursorCapture {
public:
    struct Shared;
    // Starts the thread; events flow once started.
    static Result<std::unique_ptr<CursorCapture>> create(
        std::vector<CursorCaptureTarget> targets,
        runtime::BroadcastSender<CursorCaptureEvent> events, CursorCaptureOptions options = {});
    // Stops the capture and ends its thread (also when it was never started).
    ~CursorCapture();
    CursorCapture(const CursorCapture&) = delete;
    CursorCapture& operator=(const CursorCapture&) = delete;

    Status start();
    // Final: no input is handled after it.
    Status stop();

    explicit CursorCapture(std::shared_ptr<Shared> shared);

private:
    std::shared_ptr<Shared> shared_;
};

// The shape number of an X cursor name (left_ptr 0, hand2 4, xterm 2, ...; unknown 0).
CursorShape cursor_shape_from_name(std::string_view name);

// Whether the cursor can be left out of captured frames: always on X (grabs draw no cursor
// unless asked to).
Result<bool> is_cursor_capture_toggle_supported();

}  // namespace velmora::capture
