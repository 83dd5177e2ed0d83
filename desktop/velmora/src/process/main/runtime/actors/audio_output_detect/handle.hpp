#pragma once
// The audio output detect actor: runs the `audio_output_detect` service and turns each device
// list it sends into one `app.audio_output_devices.update`; a rescan request asks the running
// service for an immediate rescan. Its bounded request channel holds 8.

#include <cstddef>
#include <utility>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::audio_output_detect_actor {

inline constexpr std::size_t kAudioOutputDetectRequestCapacity = 8;

// The refresh the front end asks for: the service rescans at once.
struct Rescan {};
struct ServiceMessage {
    store::AudioOutputDetectServiceMessage message;
};

using AudioOutputDetectRequest = std::variant<Rescan, ServiceMessage>;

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

AudioOutputDetectActorHandle create_audio_output_detect_actor(
    runtime::Executor executor, ipc::IpcManager ipc,
    runtime::Sender<store::GenericCommand> commands);

}  // namespace velmora::audio_output_detect_actor
