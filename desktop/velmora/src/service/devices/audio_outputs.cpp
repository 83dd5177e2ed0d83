#include "service/devices/audio_outputs.hpp"

#include "service/devices/synthetic.hpp"
#include "velmora/capture/microphone_source.hpp"
#include "velmora/log/log.hpp"

namespace velmora::service::devices {

namespace {

constexpr std::string_view kTarget = "velmora::service::devices::audio_outputs";

// PulseAudio's sinks are the playback devices: a sink's name is what a playback stream and
// the output override take, so it is both the id and the name.
Result<std::vector<store::AudioOutputDevice>> pulse_output_devices() {
    auto sinks = capture::enumerate_audio_output_sinks();
    if (!sinks.ok()) return std::move(sinks).error();
    std::vector<store::AudioOutputDevice> devices;
    for (auto& sink : *sinks) {
        store::AudioOutputDevice device;
        device.id = sink.name;
        device.name = std::move(sink.name);
        device.is_default = sink.is_default;
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace

Result<std::vector<store::AudioOutputDevice>> list_audio_output_devices() {
    auto synthetic = synthetic_devices_path();
    Result<std::vector<store::AudioOutputDevice>> devices = std::vector<store::AudioOutputDevice>{};
    if (synthetic) {
        auto read = read_synthetic_devices(synthetic);
        if (read.ok())
            devices = std::move(read->output_devices);
        else
            devices = std::move(read).error();
    } else {
        devices = pulse_output_devices();
    }
    if (!devices.ok()) {
        const std::string text =
            "Failed to enumerate output devices: " + devices.error().chain_text();
        log::error(kTarget, "{}", text);
        return Err(text);
    }
    const store::AudioOutputDevice* default_device = nullptr;
    for (const auto& d : *devices) {
        if (d.is_default) default_device = &d;
    }
    if (default_device != nullptr) {
        log::debug(kTarget, "Default output device: Some(\"{}\")", default_device->name);
    } else {
        log::debug(kTarget, "Default output device: None");
    }
    return devices;
}

}  // namespace velmora::service::devices
