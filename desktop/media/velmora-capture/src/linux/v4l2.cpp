#include "linux/v4l2.hpp"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace velmora::capture::v4l2 {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

std::vector<CameraMode> read_modes(int fd) {
    std::vector<CameraMode> modes;
    v4l2_fmtdesc fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (fmt.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = fmt.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            const bool discrete_size = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            const std::uint32_t width =
                discrete_size ? size.discrete.width : size.stepwise.max_width;
            const std::uint32_t height =
                discrete_size ? size.discrete.height : size.stepwise.max_height;
            auto add = [&](const v4l2_fract& interval) {
                modes.push_back(
                    {fmt.pixelformat, width, height, interval.numerator, interval.denominator});
            };
            v4l2_frmivalenum ival{};
            ival.pixel_format = fmt.pixelformat;
            ival.width = width;
            ival.height = height;
            for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
                if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                    add(ival.discrete);
                } else {
                    add(ival.stepwise.min);  // the shortest interval: the highest rate
                    add(ival.stepwise.max);
                    break;
                }
            }
            if (!discrete_size) break;
        }
    }
    return modes;
}

}  // namespace velmora::capture::v4l2
