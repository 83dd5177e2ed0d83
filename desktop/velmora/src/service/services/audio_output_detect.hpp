#pragma once

#include <functional>
#include <vector>

#include "service/devices/audio_outputs.hpp"
#include "service/services/sink.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service {

inline constexpr std::chrono::seconds kAudioOutputRescanPeriod{10};

using AudioOutputLister = std::function<Result<std::vector<store::AudioOutputDevice>>()>;

// Reports the audio output devices: the list at start, then after every rescan (every 10
// seconds, the first at once, and on `RequestRescan`) only when it differs from the last list
// sent. Ends with success on cancellation or when the main messages end; with an error when the
// first listing or a send fails.
runtime::Task<Status> run_audio_output_detect_service(
    runtime::Receiver<store::AudioOutputDetectMainMessage> messages,
    MessageSink<store::AudioOutputDetectServiceMessage> send, runtime::CancellationToken cancelled,
    runtime::Clock& clock = runtime::steady_clock(),
    AudioOutputLister list = devices::list_audio_output_devices);

}  // namespace velmora::service
