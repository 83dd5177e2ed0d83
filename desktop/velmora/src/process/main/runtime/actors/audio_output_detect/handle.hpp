#pragma once
// What other actors hold of the audio output detect actor: its bounded request channel (8).

#include <cstddef>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::audio_output_detect_actor {

inline constexpr std::size_t kAudioOutputDetectRequestCapacity = 8;

struct Rescan {};

using AudioOutputDetectRequest = std::variant<Rescan>;

class AudioOutputDetectActorHandle {
public:
    explicit AudioOutputDetectActorHandle(runtime::Sender<AudioOutputDetectRequest> requests)
        : requests_(std::move(requests)) {}
    static AudioOutputDetectActorHandle closed() {
        return AudioOutputDetectActorHandle(
            actors::closed_request_sender<AudioOutputDetectRequest>());
    }

    runtime::Task<Status> request_audio_output_rescan() const {
        return actors::queue_request(requests_, AudioOutputDetectRequest(Rescan{}));
    }

    const runtime::Sender<AudioOutputDetectRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<AudioOutputDetectRequest> requests_;
};

}  // namespace velmora::audio_output_detect_actor
