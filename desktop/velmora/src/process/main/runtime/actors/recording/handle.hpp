#pragma once
// What other actors hold of the recording actor: its bounded request channel. Every operation
// returns once its request is queued; it fails only when the actor has ended.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/enums.hpp"
#include "velmora/store/model/sources.hpp"

namespace velmora::recording_actor {

inline constexpr std::size_t kRecordingRequestCapacity = 32;

// Everything the recording side needs to capture one take: the sources and where each one's
// media file (and, for screens, cursor file) goes. Keys of the path maps are media ids.
struct StartRecordingRequest {
    std::vector<store::SourceSpec> sources;
    std::string project_id;
    std::string scene_id;
    std::string take_id;
    std::map<std::string, std::string> destination_ids;
    std::map<std::string, std::filesystem::path> destination_paths;
    std::map<std::string, std::filesystem::path> destination_cursor_tracking_paths;
    store::VideoEncoderKind preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
};

struct PrepareSources {
    std::vector<store::SourceSpec> sources;
};
struct StartCountdown {};
// Ends the running countdown at once and starts the recording.
struct SkipCountdown {};
struct CancelCountdown {};
struct StartRecording {
    StartRecordingRequest request;
};
struct StopRecording {};
struct PauseRecording {};
struct ResumeRecording {};

using RecordingActorRequest =
    std::variant<PrepareSources, StartCountdown, SkipCountdown, CancelCountdown, StartRecording,
                 StopRecording, PauseRecording, ResumeRecording>;

class RecordingActorHandle {
public:
    explicit RecordingActorHandle(runtime::Sender<RecordingActorRequest> requests)
        : requests_(std::move(requests)) {}
    static RecordingActorHandle closed() {
        return RecordingActorHandle(actors::closed_request_sender<RecordingActorRequest>());
    }

    runtime::Task<Status> start_recording_countdown() const {
        return actors::queue_request(requests_, RecordingActorRequest(StartCountdown{}));
    }
    runtime::Task<Status> skip_recording_countdown() const {
        return actors::queue_request(requests_, RecordingActorRequest(SkipCountdown{}));
    }
    runtime::Task<Status> cancel_recording_countdown() const {
        return actors::queue_request(requests_, RecordingActorRequest(CancelCountdown{}));
    }
    runtime::Task<Status> prepare_sources(std::vector<store::SourceSpec> sources) const {
        return actors::queue_request(requests_,
                                     RecordingActorRequest(PrepareSources{std::move(sources)}));
    }
    // Returns once the request is queued; the capture starts afterwards.
    runtime::Task<Status> start_recording(StartRecordingRequest request) const {
        return actors::queue_request(requests_,
                                     RecordingActorRequest(StartRecording{std::move(request)}));
    }

    runtime::Task<Status> request_recording_stop() const {
        return actors::queue_request(requests_, RecordingActorRequest(StopRecording{}));
    }
    runtime::Task<Status> request_recording_pause() const {
        return actors::queue_request(requests_, RecordingActorRequest(PauseRecording{}));
    }
    runtime::Task<Status> request_recording_resume() const {
        return actors::queue_request(requests_, RecordingActorRequest(ResumeRecording{}));
    }

    const runtime::Sender<RecordingActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<RecordingActorRequest> requests_;
};

}  // namespace velmora::recording_actor
