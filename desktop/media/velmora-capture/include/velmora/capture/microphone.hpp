#pragma once

// Microphone sessions: one PulseAudio record stream per microphone (32-bit float at the chosen
// configuration, 10 ms fragments) on a thread of its own, delivering one sample per 10 ms read.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/capture_samples.hpp"
#include "velmora/capture/screen.hpp"
#include "velmora/capture/sources.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::capture {

// Receives a sample; false when nobody receives any more.
using AudioSink = std::function<bool(AudioSamplePtr)>;

struct MicrophoneSessionRequest {
    std::string name;    // the source's name: thread "microphone-session-" + name, logs
    std::string device;  // the PulseAudio source name
    std::vector<SupportedConfig> configs;
    std::optional<shared_pool::ProducerPool> pool;  // required
    AudioSink samples;
    ErrorSink errors;
};

namespace detail {
struct MicrophoneControl;
}

// A session waiting for its start or capturing; releasing it sends a stop and lets the thread
// end on its own.
class MicrophoneSessionHandle {
public:
    explicit MicrophoneSessionHandle(std::shared_ptr<detail::MicrophoneControl> control);
    MicrophoneSessionHandle(MicrophoneSessionHandle&&) noexcept = default;
    MicrophoneSessionHandle& operator=(MicrophoneSessionHandle&&) noexcept = default;
    ~MicrophoneSessionHandle();

    // Fails with "sending on a closed channel" once the session has ended.
    Status request_start() const;
    // Logs "Error sending stop request to microphone session: …" when the session has ended.
    void request_stop() const;

private:
    std::shared_ptr<detail::MicrophoneControl> control_;
};

// Spawns the session; the stream is opened on its thread, which then waits for the start.
// Failures of the thread go to `errors`.
Result<MicrophoneSessionHandle> start_microphone_session(MicrophoneSessionRequest request);

}  // namespace velmora::capture
