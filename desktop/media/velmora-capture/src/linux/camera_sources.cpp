#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "linux/v4l2.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/capture/camera_source.hpp"
#include "velmora/log/log.hpp"

namespace velmora::capture {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velmora_capture::linux::capture::camera::source";

using v4l2::xioctl;

// The node's number, for ordering video10 after video9.
long node_number(const fs::path& node) {
    return std::strtol(node.filename().string().c_str() + 5, nullptr, 10);
}

// The /dev/v4l/by-id link that leads to the node, else the node's path.
std::string camera_id(const fs::path& device_directory, const fs::path& node) {
    std::error_code ec;
    const fs::path by_id = device_directory / "v4l" / "by-id";
    const fs::path target = fs::weakly_canonical(node, ec);
    std::vector<fs::path> links;
    for (auto it = fs::directory_iterator(by_id, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code e2;
        if (fs::weakly_canonical(it->path(), e2) == target && !e2) links.push_back(it->path());
    }
    if (links.empty()) return node.string();
    std::sort(links.begin(), links.end());
    return links.front().string();
}

std::vector<CameraConfiguration> read_configurations(int fd) {
    std::vector<CameraConfiguration> list;
    for (const auto& m : v4l2::read_modes(fd)) {
        add_camera_configurations(list, m.width, m.height,
                                  {{m.interval_denominator, m.interval_numerator}});
    }
    return list;
}

std::string sysfs_name(const fs::path& node) {
    std::ifstream in("/sys/class/video4linux/" + node.filename().string() + "/name");
    std::string name;
    std::getline(in, name);
    return name;
}

// The camera of one node; none when the node is no streaming capture device.
std::optional<SharedCaptureSource> read_camera(const fs::path& device_directory,
                                               const fs::path& node) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log::error(kTarget, "Failed to open camera {}: {}", node.string(), std::strerror(errno));
        auto name = sysfs_name(node);
        return std::make_shared<NativeCameraSource>(camera_id(device_directory, node),
                                                    lossy_utf8(name.empty() ? node.string() : name),
                                                    node, std::nullopt);
    }
    v4l2_capability caps{};
    std::optional<SharedCaptureSource> out;
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
        const std::uint32_t c =
            (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if ((c & V4L2_CAP_VIDEO_CAPTURE) && (c & V4L2_CAP_STREAMING)) {
            const auto* card = reinterpret_cast<const char*>(caps.card);
            std::string name(card, strnlen(card, sizeof caps.card));
            out = std::make_shared<NativeCameraSource>(
                camera_id(device_directory, node), lossy_utf8(name), node, read_configurations(fd));
        }
    }
    close(fd);
    return out;
}

std::vector<CameraConfiguration> synthetic_configurations() {
    std::vector<CameraConfiguration> list;
    const auto& modes = synthetic_camera_modes();
    for (const auto& m : modes) {
        add_camera_configurations(list, m.width, m.height,
                                  {{m.interval_denominator, m.interval_numerator}});
    }
    return list;
}

}  // namespace

const std::vector<CameraMode>& synthetic_camera_modes() {
    static const std::vector<CameraMode> modes = [] {
        std::vector<CameraMode> out;
        for (std::uint32_t format : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV})
            for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}})
                for (std::uint32_t fps : {30u, 15u}) out.push_back({format, w, h, 1, fps});
        return out;
    }();
    return modes;
}

void add_camera_configurations(std::vector<CameraConfiguration>& list, std::uint32_t width,
                               std::uint32_t height,
                               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rates) {
    for (auto [numerator, denominator] : rates) {
        if (denominator == 0) {
            log::warn(kTarget, "Denominator is 0 for a frame rate during source initialization");
            continue;
        }
        const float rate = static_cast<float>(numerator) / static_cast<float>(denominator);
        if (width < 720 || height < 720 || !(rate >= 24.0f) || !(rate > 0)) continue;
        const CameraConfiguration config{width, height, rate};
        if (std::find(list.begin(), list.end(), config) == list.end()) list.push_back(config);
    }
}

Result<std::vector<SharedCaptureSource>> enumerate_camera_sources(
    const std::filesystem::path& device_directory, bool synthetic) {
    std::vector<fs::path> nodes;
    std::error_code ec;
    for (auto it = fs::directory_iterator(device_directory, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.size() > 5 && name.starts_with("video") &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            nodes.push_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Err(Error("Failed to list " + device_directory.string(), Error(ec.message())));
    std::sort(nodes.begin(), nodes.end(),
              [](const fs::path& a, const fs::path& b) { return node_number(a) < node_number(b); });
    std::vector<SharedCaptureSource> out;
    for (const auto& node : nodes)
        if (auto camera = read_camera(device_directory, node)) out.push_back(std::move(*camera));
    if (synthetic) {
        out.push_back(std::make_shared<NativeCameraSource>(kSyntheticCameraId, kSyntheticCameraName,
                                                           fs::path(), synthetic_configurations(),
                                                           true));
    }
    return out;
}

Result<std::vector<SharedCaptureSource>> enumerate_camera_sources() {
    const char* flag = std::getenv(kSyntheticCameraVariable);
    return enumerate_camera_sources("/dev", flag != nullptr && std::string_view(flag) == "1");
}

Result<std::shared_ptr<const NativeCameraSource>> downcast_camera_source(
    const SharedCaptureSource& source) {
    auto camera = std::dynamic_pointer_cast<const NativeCameraSource>(source);
    if (!camera) return Err("Failed to downcast source to NativeCameraSource");
    return camera;
}

}  // namespace velmora::capture
