#pragma once

// Devices for machines without hardware and for tests: the JSON file named by
// VELMORA_SYNTHETIC_DEVICES, {"sources": [SourceMetadata...], "output_devices":
// [AudioOutputDevice...]} (both optional). Unset, there are no devices.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "service/devices/capture_sources.hpp"
#include "velmora/base/result.hpp"
#include "velmora/store/model/app.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service::devices {

inline constexpr const char* kSyntheticDevicesVariable = "VELMORA_SYNTHETIC_DEVICES";

struct SyntheticDevices {
    std::vector<store::SourceMetadata> sources;
    std::vector<store::AudioOutputDevice> output_devices;
};

// The file the variable names, if set.
std::optional<std::filesystem::path> synthetic_devices_path();

// Reads the devices from `path` (none when the path is empty).
Result<SyntheticDevices> read_synthetic_devices(const std::optional<std::filesystem::path>& path);

// A manager whose list is the file's sources; it looks at the file every 100 ms and announces
// the new list when the file's text changed.
Result<std::shared_ptr<SourceManager>> create_synthetic_source_manager(
    std::optional<std::filesystem::path> path);

}  // namespace velmora::service::devices
