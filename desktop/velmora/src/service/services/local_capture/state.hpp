#pragma once

// What the local-capture handler, its reporting operations and its takes share: the handler's
// state, the take being recorded and the items of the handler's request queue. Everything here
// belongs to the handler's one task and is used without locks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/app/model/local_capture.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/encode/cursor_worker.hpp"
#include "velmora/encode/worker.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::service::local_capture {

inline constexpr std::string_view kTarget = "velmora::service::services::local_capture";
inline constexpr std::string_view kRecordTarget =
    "velmora::service::services::local_capture::record";

inline constexpr std::size_t kRequestCapacity = 1024;
inline constexpr std::size_t kMediaUpdateCapacity = 1024;

using runtime::TimePoint;

// The latest frame of every screen source and when it came; references, not copies.
using FrameCache = std::map<std::string, std::pair<sample::VideoSamplePtr, TimePoint>>;

// One recorded source's encoder thread and its two channels of 20.
struct EncodeWorkerHandle {
    std::string source_id;
    encode::WorkerThread thread;
    runtime::Sender<encode::EncoderRequest> messages;
    runtime::Receiver<encode::WorkerResponse> responses;
};

struct CursorEncodeWorkerHandle {
    std::string source_id;
    encode::WorkerThread thread;
    runtime::Sender<encode::CursorEncoderRequest> messages;
    runtime::Receiver<encode::WorkerResponse> responses;
};

// Whether a recorded source is a screen, a camera or a microphone: its nominal frame rate and
// whether it is jump-started come from it.
enum class RecordedKind : std::uint8_t { Screen, Camera, Microphone };
RecordedKind recorded_kind(capture::SourceKind kind);

// One take. The maps are keyed by source id; `sources` keeps the order of the start request.
struct RecordingSession {
    std::vector<EncodeWorkerHandle> encoders;
    std::vector<CursorEncodeWorkerHandle> cursor_encoders;
    app::LocalCaptureRecordingContext context;
    std::vector<std::string> sources;
    std::map<std::string, RecordedKind> kinds;

    // The take's clock: at most one of the two instants is set.
    double active_seconds = 0;
    double paused_seconds = 0;
    std::optional<TimePoint> active_since;
    std::optional<TimePoint> paused_since;

    std::map<std::string, std::size_t> encoder_indices;
    std::map<std::string, std::string> media_ids;
    std::map<std::string, std::uint32_t> frame_rates;
    std::map<std::string, std::size_t> cursor_encoder_indices;
    std::map<std::string, time::Time> start_times;
    std::map<std::string, time::Time> last_capture_times;
    std::map<std::string, time::Time> last_times;
    std::map<std::string, time::Time> end_times;
    std::map<std::string, std::uint32_t> received_log_counts;
    std::map<std::string, std::uint64_t> total_counts;
    std::map<std::string, std::uint64_t> paused_counts;
    std::map<std::string, std::uint64_t> out_of_order_counts;
    std::map<std::string, std::uint64_t> encoder_skipped_counts;
    // Start offsets go out once per take, when the last source has its start time.
    bool offsets_sent = false;

    runtime::Sender<app::MediaUpdate> media_updates;
    runtime::Clock* clock = nullptr;
};

struct StartRequest {
    std::vector<std::string> sources;
    app::LocalCaptureRecordingOptions options;
    TimePoint received_at{};
    // How many stops had been received before this start.
    std::uint64_t stops_before = 0;
};
struct StopRequest {
    // This stop's number among the stops received (from 1).
    std::uint64_t number = 0;
};
using LocalCaptureRequest = std::variant<StartRequest, StopRequest>;

struct LocalCaptureState {
    std::optional<RecordingSession> session;
    std::optional<TimePoint> last_status_log_at;
    std::set<std::string> ready_sources;
    std::map<std::string, TimePoint> last_packet_at;
    FrameCache cached_frames;
    std::uint64_t lagged_packets = 0;
    std::uint64_t total_packets = 0;
    bool sources_ready = false;
};

// Seconds as a double from a clock span.
inline double seconds_between(TimePoint from, TimePoint to) {
    if (to <= from) return 0.0;
    return static_cast<double>((to - from).count()) / 1e9;
}

}  // namespace velmora::service::local_capture
