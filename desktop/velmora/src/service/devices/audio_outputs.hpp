#pragma once

// The audio output devices of this machine: PulseAudio's sinks, or, when
// VELMORA_SYNTHETIC_DEVICES names a file, the synthetic back end's list (synthetic.hpp).

#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/app.hpp"

namespace velmora::service::devices {

// The output devices in the host's order: `id` and `name` are the device's name, `is_default`
// marks the host's default output. A failure reads "Failed to enumerate output devices: " and
// the cause (logged too).
Result<std::vector<store::AudioOutputDevice>> list_audio_output_devices();

}  // namespace velmora::service::devices
