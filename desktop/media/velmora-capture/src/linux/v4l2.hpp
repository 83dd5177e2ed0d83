#pragma once

// V4L2 pieces shared by the camera list and the camera sessions.

#include <vector>

#include "velmora/capture/camera_source.hpp"

namespace velmora::capture::v4l2 {

// ioctl, repeated while a signal interrupts it.
int xioctl(int fd, unsigned long request, void* arg);

// The node's native modes in the driver's order: for every format and frame size, each
// discrete interval, or the shortest and the longest of a range. A range of sizes counts as
// its largest size. Intervals are passed on as the driver gives them, zeros included.
std::vector<CameraMode> read_modes(int fd);

}  // namespace velmora::capture::v4l2
