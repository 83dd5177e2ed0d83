#pragma once

// The local-capture service: `run_local_capture_handler` opens the requested sources through
// the capture set, reads its five queues, forwards readiness, previews, status and errors to the
// main process and records takes on its requests, all in one loop on one task. The reporting
// operations the loop calls are declared here too.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/services/local_capture/channel.hpp"
#include "service/services/local_capture/record/session.hpp"
#include "service/services/local_capture/state.hpp"
#include "velmora/capture/capture_set.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::service::local_capture {

struct QueueCapacities {
    std::size_t high = 0;    // microphones
    std::size_t normal = 0;  // cameras
    std::size_t low = 0;     // screens
};
// Per source of each kind (a kind without sources counts as one).
QueueCapacities queue_capacities(app::LocalCaptureQueueConfiguration profile,
                                 std::size_t microphones, std::size_t cameras, std::size_t screens);

// A running capture as the handler uses it: the capture set, or a stand-in in tests.
class CaptureRun {
public:
    virtual ~CaptureRun() = default;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    virtual runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_microphones() = 0;
    virtual runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_cameras() = 0;
    virtual runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_screens() = 0;
    virtual runtime::BroadcastReceiver<capture::CursorCaptureEvent> subscribe_cursor() = 0;
    virtual runtime::BroadcastReceiver<capture::CaptureErrorPacket> subscribe_errors() = 0;
};

struct CaptureBackend {
    std::function<Result<capture::CaptureSourceList>()> list_sources;
    std::function<Result<std::unique_ptr<CaptureRun>>(capture::CaptureOptions)> create;
};
// The source manager's list and `create_capture_set`.
CaptureBackend system_capture_backend();

struct HandlerOptions {
    runtime::Clock* clock = &runtime::steady_clock();
    CaptureBackend capture = system_capture_backend();
    WorkerFactory workers;
};

// A requested source that exists, with its list entry and its requested configuration.
struct ResolvedSource {
    capture::SharedCaptureSource source;
    std::uint8_t status = 0;
    bool authorized = true;
    std::optional<app::LocalCaptureSourceConfiguration> configuration;
};

// What the reporting operations are handed besides the state.
struct HandlerContext {
    const app::LocalCaptureArgs* args = nullptr;
    LocalCaptureChannel* channel = nullptr;
    runtime::Clock* clock = nullptr;
    std::vector<ResolvedSource> sources;
    std::map<std::string, TimePoint> last_preview_at;
    TimePoint started_at{};
    runtime::Sender<LocalCaptureRequest> requests;
    runtime::Sender<app::MediaUpdate> media_updates;
    WorkerFactory workers;
    // Stops received so far, and the last handled: a start that was waiting for readiness when
    // a later stop was handled is dropped.
    std::uint64_t stops_received = 0;
    std::uint64_t stops_handled = 0;
};

Status handle_capture_packet(LocalCaptureState& state, HandlerContext& ctx,
                             const capture::CapturedSamplePacket& packet);
Status handle_cursor_event(LocalCaptureState& state, const capture::CursorCaptureEvent& event);
Status handle_local_capture_main_message(LocalCaptureState& state, HandlerContext& ctx,
                                         app::LocalCaptureMainMessage message);
Status forward_media_update(LocalCaptureState& state, HandlerContext& ctx, app::MediaUpdate update);
Status send_status_update(LocalCaptureState& state, HandlerContext& ctx);
app::LocalCaptureStatus local_capture_status(const LocalCaptureState& state);
Result<std::vector<RecordedSource>> resolve_recording_sources(
    const std::vector<std::string>& ids, const std::vector<ResolvedSource>& sources);
app::LocalCaptureError map_capture_error(const capture::CaptureSourceError& error);
Status forward_capture_error(HandlerContext& ctx, const capture::CaptureErrorPacket& packet);
Status check_source_packet_timeouts(LocalCaptureState& state, HandlerContext& ctx);

// The request queue's two kinds.
runtime::Task<Status> handle_start_request(LocalCaptureState& state, HandlerContext& ctx,
                                           StartRequest request);
runtime::Task<Status> handle_stop_request(LocalCaptureState& state, HandlerContext& ctx);

runtime::Task<Status> run_local_capture_handler(
    app::LocalCaptureArgs args, LocalCaptureChannel& channel,
    runtime::Receiver<app::LocalCaptureMainMessage> messages, runtime::CancellationToken cancelled,
    HandlerOptions options = {});

}  // namespace velmora::service::local_capture
