#pragma once
// What other actors hold of the local capture actor: its bounded request channel, its event
// broadcast and its shutdown signal. See README.md beside this file.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/app/model/local_capture.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/store/model/sources.hpp"

namespace velmora::local_capture_actor {

inline constexpr std::size_t kLocalCaptureRequestCapacity = 8;
// Raised by the broadcast to 16 slots.
inline constexpr std::size_t kLocalCaptureEventCapacity = 10;

struct PrepareSources {
    std::vector<store::SourceSpec> sources;
};
struct StartPreview {
    std::vector<store::SourceSpec> sources;
};
struct StopPreview {};
struct StartRecording {
    std::vector<store::SourceSpec> sources;
    app::LocalCaptureRecordingOptions options;
};
struct StopRecording {};
struct PauseRecording {};
struct ResumeRecording {};
// Replaces the session with a new service over the same sources and previews, also after a
// crash.
struct RestartCapture {};
// A message of the running service, queued by the session's forwarding task.
struct ServiceMessage {
    app::LocalCaptureServiceMessage message;
};

using LocalCaptureActorRequest =
    std::variant<PrepareSources, StartPreview, StopPreview, StartRecording, StopRecording,
                 PauseRecording, ResumeRecording, RestartCapture, ServiceMessage>;

// A request's debug text: its variant name ("StopRecording", "Restart", ...).
std::string_view request_name(const LocalCaptureActorRequest& request);

// What the actor broadcasts to its subscribers, in the order it happens.
struct VideoSampleEvent {
    std::string source;
    sample::VideoSamplePtr sample;
};
struct AudioSampleEvent {
    std::string source;
    sample::AudioSamplePtr sample;
};
// Absent when a session has ended.
struct StatusEvent {
    std::optional<app::LocalCaptureStatus> status;
};
struct MediasFinalized {
    app::LocalCaptureRecordingContext context;
    std::vector<app::MediaUpdate> updates;
};
struct ErrorEvent {
    std::optional<std::string> source;
    std::shared_ptr<const app::LocalCaptureError> error;
};
struct ServiceCrashed {};

using LocalCaptureEvent = std::variant<VideoSampleEvent, AudioSampleEvent, StatusEvent,
                                       MediasFinalized, ErrorEvent, ServiceCrashed>;

class LocalCaptureActorHandle {
public:
    LocalCaptureActorHandle(runtime::Sender<LocalCaptureActorRequest> requests,
                            runtime::BroadcastSender<LocalCaptureEvent> events,
                            main_runtime::ShutdownSignal signal)
        : requests_(std::move(requests)), events_(std::move(events)), signal_(std::move(signal)) {}
    // A handle over a bare request channel (stand-ins in tests): its broadcast carries nothing
    // and it counts as stopped.
    explicit LocalCaptureActorHandle(runtime::Sender<LocalCaptureActorRequest> requests)
        : requests_(std::move(requests)),
          events_(runtime::broadcast<LocalCaptureEvent>(kLocalCaptureEventCapacity).sender) {
        signal_.mark_stopped();
    }
    static LocalCaptureActorHandle closed() {
        return LocalCaptureActorHandle(actors::closed_request_sender<LocalCaptureActorRequest>());
    }

    // Each waits for room and returns once the request is queued; fails once the actor has
    // stopped.
    runtime::Task<Status> prepare_sources(std::vector<store::SourceSpec> sources) const {
        return queue(PrepareSources{std::move(sources)});
    }
    runtime::Task<Status> start_preview(std::vector<store::SourceSpec> sources) const {
        return queue(StartPreview{std::move(sources)});
    }
    runtime::Task<Status> stop_preview() const { return queue(StopPreview{}); }
    runtime::Task<Status> start_recording(std::vector<store::SourceSpec> sources,
                                          app::LocalCaptureRecordingOptions options) const {
        return queue(StartRecording{std::move(sources), std::move(options)});
    }
    runtime::Task<Status> stop_recording() const { return queue(StopRecording{}); }
    runtime::Task<Status> pause_recording() const { return queue(PauseRecording{}); }
    runtime::Task<Status> resume_recording() const { return queue(ResumeRecording{}); }
    runtime::Task<Status> request_capture_restart() const { return queue(RestartCapture{}); }

    // Every event from now on.
    runtime::BroadcastReceiver<LocalCaptureEvent> subscribe() const { return events_.subscribe(); }
    // Asks the actor to stop and waits until it has.
    runtime::Task<void> shutdown() const {
        signal_.request_shutdown();
        co_await signal_.wait_until_stopped();
    }
    const main_runtime::ShutdownSignal& signal() const { return signal_; }

    const runtime::Sender<LocalCaptureActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Task<Status> queue(LocalCaptureActorRequest request) const {
        return actors::queue_request(requests_, std::move(request));
    }

    runtime::Sender<LocalCaptureActorRequest> requests_;
    runtime::BroadcastSender<LocalCaptureEvent> events_;
    main_runtime::ShutdownSignal signal_;
};

}  // namespace velmora::local_capture_actor
