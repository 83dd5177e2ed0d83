#pragma once

// Cameras: the V4L2 capture nodes that stream, plus the synthetic camera that
// VELMORA_SYNTHETIC_CAMERA=1 adds (for machines without one and for tests).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"

namespace velmora::capture {

inline constexpr const char* kSyntheticCameraVariable = "VELMORA_SYNTHETIC_CAMERA";
inline constexpr const char* kSyntheticCameraId = "synthetic-camera-0";
inline constexpr const char* kSyntheticCameraName = "Velmora Synthetic Camera";

class NativeCameraSource final : public CaptureSource {
public:
    // `configurations` is none when the device could not be opened to read them.
    NativeCameraSource(std::string id, std::string name, std::filesystem::path device,
                       std::optional<std::vector<CameraConfiguration>> configurations,
                       bool synthetic = false)
        : id_(std::move(id)),
          name_(std::move(name)),
          device_(std::move(device)),
          configurations_(std::move(configurations)),
          synthetic_(synthetic) {}

    // The V4L2 node (/dev/videoN); empty for the synthetic camera.
    const std::filesystem::path& device() const { return device_; }
    bool is_synthetic() const { return synthetic_; }
    bool is_open() const { return configurations_.has_value(); }

    std::string id() const override { return id_; }
    std::string name() const override { return name_; }
    SourceKind kind() const override { return SourceKind::Camera; }
    std::vector<CameraConfiguration> supported_configurations() const override {
        return configurations_.value_or(std::vector<CameraConfiguration>{});
    }
    bool is_default() const override { return false; }

private:
    std::string id_;
    std::string name_;
    std::filesystem::path device_;
    std::optional<std::vector<CameraConfiguration>> configurations_;
    bool synthetic_ = false;
};

// One native mode: a pixel format (V4L2 FOURCC), a frame size and a frame interval in seconds
// (numerator / denominator).
struct CameraMode {
    std::uint32_t pixel_format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t interval_numerator = 1;
    std::uint32_t interval_denominator = 30;
    friend bool operator==(const CameraMode&, const CameraMode&) = default;
};

// The synthetic camera's modes: NV12 and YUYV, 1280x720 and 1920x1080, 30 and 15 fps.
const std::vector<CameraMode>& synthetic_camera_modes();

// Adds the configurations of one frame size with its rates (frames per second as numerator /
// denominator, in the order given) to `list`: sizes below 720 in either direction, rates below
// 24 and repeats are left out.
void add_camera_configurations(std::vector<CameraConfiguration>& list, std::uint32_t width,
                               std::uint32_t height,
                               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rates);

// The cameras under `device_directory` (normally /dev), then the synthetic one when `synthetic`.
Result<std::vector<SharedCaptureSource>> enumerate_camera_sources(
    const std::filesystem::path& device_directory, bool synthetic);
// /dev, with the synthetic camera when VELMORA_SYNTHETIC_CAMERA is 1.
Result<std::vector<SharedCaptureSource>> enumerate_camera_sources();

// "Failed to downcast source to NativeCameraSource" for any other source.
Result<std::shared_ptr<const NativeCameraSource>> downcast_camera_source(
    const SharedCaptureSource& source);

}  // namespace velmora::capture
