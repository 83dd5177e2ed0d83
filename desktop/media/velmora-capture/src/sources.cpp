#include "velmora/capture/sources.hpp"

#include <algorithm>

#include "velmora/log/log.hpp"

namespace velmora::capture {
namespace {
constexpr const char* kPermissionTarget = "velmora_capture::linux::permission";
}

void warn_source_entry_not_found(const std::string& id) {
    log::warn("velmora_capture::util::sources", "Source entry not found for id: {}", id);
}

bool check_camera_permission() {
    return true;
}
bool check_microphone_permission() {
    return true;
}
bool check_screen_capture_permission() {
    return true;
}
bool open_camera_privacy_settings() {
    log::info(kPermissionTarget, "No privacy settings page for camera on this system");
    return false;
}
bool open_microphone_privacy_settings() {
    log::info(kPermissionTarget, "No privacy settings page for microphone on this system");
    return false;
}
bool open_screen_capture_privacy_settings() {
    log::info(kPermissionTarget, "No privacy settings page for screen capture on this system");
    return false;
}

std::string debug_text(const SupportedConfig& config) {
    return "SupportedConfig { channels: " + std::to_string(config.channels) +
           ", sample_rate: " + std::to_string(config.sample_rate) + " }";
}

std::vector<const SupportedConfig*> keep_standard_rate_configs(
    const std::vector<SupportedConfig>& configs) {
    std::vector<const SupportedConfig*> kept;
    for (const auto& c : configs) {
        if (c.sample_rate == 44100 || c.sample_rate == 48000) {
            if (kept.empty()) kept.reserve(4);
            kept.push_back(&c);
        }
    }
    return kept;
}

Result<SupportedConfig> choose_microphone_config(std::vector<SupportedConfig> configs) {
    std::stable_sort(configs.begin(), configs.end(),
                     [](const SupportedConfig& a, const SupportedConfig& b) {
                         if (a.sample_rate != b.sample_rate) return a.sample_rate > b.sample_rate;
                         return a.channels > b.channels;
                     });
    auto standard = keep_standard_rate_configs(configs);
    if (!standard.empty()) return *standard.front();
    if (!configs.empty()) return configs.front();
    return Err(Error("No supported configs found"));
}

}  // namespace velmora::capture
