#include "velmora/capture/sources.hpp"

#include <fcntl.h>
#include <glob.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "velmora/log/log.hpp"

namespace velmora::capture {
namespace {
constexpr const char* kPermissionTarget = "velmora_capture::linux::permission";
}

void warn_source_entry_not_found(const std::string& id) {
    log::warn("velmora_capture::util::sources", "Source entry not found for id: {}", id);
}

// Every camera node must open for reading and writing; no node at all refuses nothing.
bool check_camera_permission() {
    glob_t nodes{};
    bool granted = true;
    if (::glob("/dev/video*", 0, nullptr, &nodes) == 0) {
        for (std::size_t i = 0; i < nodes.gl_pathc && granted; ++i) {
            int fd = ::open(nodes.gl_pathv[i], O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                log::info(kPermissionTarget, "Camera permission not granted with status: {} ({})",
                          std::strerror(errno), nodes.gl_pathv[i]);
                granted = false;
            } else {
                ::close(fd);
            }
        }
    }
    ::globfree(&nodes);
    return granted;
}

// The sound server must accept a client within two seconds.
bool check_microphone_permission() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "velmora-permission-check");
    bool granted = false;
    int error = PA_ERR_UNKNOWN;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                granted = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        if (!granted) error = pa_context_errno(context);
        if (!granted && error == PA_OK) error = PA_ERR_TIMEOUT;
        pa_context_disconnect(context);
    } else if (context) {
        error = pa_context_errno(context);
    }
    if (!granted) {
        log::info(kPermissionTarget, "Microphone permission not granted with status: {}",
                  pa_strerror(error));
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return granted;
}

// An X11 connection to $DISPLAY must open (Wayland alone cannot be captured).
bool check_screen_capture_permission() {
    const char* display = std::getenv("DISPLAY");
    bool granted = false;
    if (display && *display) {
        xcb_connection_t* connection = xcb_connect(display, nullptr);
        granted = connection && xcb_connection_has_error(connection) == 0;
        if (connection) xcb_disconnect(connection);
    }
    if (!granted) {
        log::info(kPermissionTarget,
                  "Screen capture permission not granted with status: cannot open display {}",
                  display && *display ? display : "(none)");
    }
    return granted;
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
