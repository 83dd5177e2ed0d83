#pragma once

// Microphones: the PulseAudio sources that are not monitors of an output.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/capture/sources.hpp"

namespace velmora::capture {

class NativeMicrophoneSource final : public CaptureSource {
public:
    NativeMicrophoneSource(std::string id, std::string name,
                           std::vector<SupportedConfig> configurations, bool is_default)
        : id_(std::move(id)),
          name_(std::move(name)),
          configurations_(std::move(configurations)),
          is_default_(is_default) {}

    // The formats (32-bit float) the source accepts, in probe order.
    const std::vector<SupportedConfig>& configurations() const { return configurations_; }

    // The PulseAudio source name.
    std::string id() const override { return id_; }
    std::string name() const override { return name_; }
    SourceKind kind() const override { return SourceKind::Microphone; }
    // Microphone formats are not published through the source interface.
    std::vector<CameraConfiguration> supported_configurations() const override { return {}; }
    bool is_default() const override { return is_default_; }

private:
    std::string id_;
    std::string name_;
    std::vector<SupportedConfig> configurations_;
    bool is_default_ = false;
};

// The probes in their order (mono, then stereo; 16000 to 96000 Hz) that a source of
// `channels` channels takes: those with no more channels than it has.
std::vector<SupportedConfig> microphone_probe_configs(std::uint32_t channels);

// The sources of the PulseAudio server `server` (null: the default server), in the server's
// order. The connection is kept per thread and made again after a failure.
Result<std::vector<SharedCaptureSource>> enumerate_microphone_sources(const char* server = nullptr);

// One playback device of the PulseAudio server: a sink, by name.
struct AudioOutputSink {
    std::string name;
    bool is_default = false;
};

// The sinks of the PulseAudio server `server` (null: the default server), in the server's
// order; `is_default` marks the server's default sink. Uses the same per-thread connection as
// the microphone list.
Result<std::vector<AudioOutputSink>> enumerate_audio_output_sinks(const char* server = nullptr);

// The format a session records with (choose_microphone_config over the probed formats).
Result<SupportedConfig> select_microphone_configuration(const NativeMicrophoneSource& source);

// "Failed to downcast source to NativeMicrophoneSource" for any other source.
Result<std::shared_ptr<const NativeMicrophoneSource>> downcast_microphone_source(
    const SharedCaptureSource& source);

}  // namespace velmora::capture
