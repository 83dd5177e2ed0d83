#pragma once

// One capturable source (a display, a window, a camera, a microphone) behind a shared handle,
// and the entry the source list keeps for it. Sources never change after enumeration, so the
// handles are shared freely between threads; a session takes its own kind back out with the
// downcast of that kind (screen_source.hpp, camera_source.hpp, microphone_source.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::capture {

enum class SourceKind : std::uint8_t { Display = 0, Window = 1, Camera = 2, Microphone = 3 };

// One mode a camera offers.
struct CameraConfiguration {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float framerate = 0;
    friend bool operator==(const CameraConfiguration&, const CameraConfiguration&) = default;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Stable across enumerations.
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    virtual SourceKind kind() const = 0;
    // The camera modes to choose from; empty for every other kind.
    virtual std::vector<CameraConfiguration> supported_configurations() const = 0;
    // The system's default device of its kind.
    virtual bool is_default() const = 0;
};

using SharedCaptureSource = std::shared_ptr<const CaptureSource>;

inline constexpr std::uint8_t kStatusConnected = 0;
inline constexpr std::uint8_t kStatusDisconnected = 1;

// A source with the two bytes the list keeps for it: its status (connected, or disconnected in
// an update for a source that has gone) and whether its kind was authorised when it was listed.
struct CaptureSourceEntry {
    SharedCaptureSource source;
    std::uint8_t status = kStatusConnected;
    std::uint8_t authorized = 1;
};
using CaptureSourceList = std::vector<CaptureSourceEntry>;

}  // namespace velmora::capture
