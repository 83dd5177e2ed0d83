#include "service/devices/audio_outputs.hpp"

#include "service/devices/synthetic.hpp"
#include "velmora/log/log.hpp"

namespace velmora::service::devices {

namespace {
constexpr std::string_view kTarget = "velmora::service::devices::audio_outputs";
}  // namespace

Result<std::vector<store::AudioOutputDevice>> list_audio_output_devices() {
    auto devices = read_synthetic_devices(synthetic_devices_path());
    if (!devices.ok()) {
        const std::string text = "Failed to enumerate output devices: " + devices.error().message();
        log::error(kTarget, "{}", text);
        return Err(text);
    }
    const store::AudioOutputDevice* default_device = nullptr;
    for (const auto& d : devices->output_devices) {
        if (d.is_default) default_device = &d;
    }
    if (default_device != nullptr) {
        log::debug(kTarget, "Default output device: {}", default_device->name);
    } else {
        log::debug(kTarget, "Default output device: None");
    }
    return std::move(devices->output_devices);
}

}  // namespace velmora::service::devices
