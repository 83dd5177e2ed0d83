#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "linux/v4l2.hpp"
#include "velmora/capture/camera.hpp"

namespace velmora::capture {
namespace {

using v4l2::xioctl;

// A V4L2 capture node streamed through 4 mapped buffers.
class V4l2Camera final : public CameraDevice {
public:
    explicit V4l2Camera(int fd) : fd_(fd) {}
    ~V4l2Camera() override {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : buffers_) munmap(b.first, b.second);
        close(fd_);
    }

    Result<std::vector<CameraCandidate>> modes() override {
        return camera_candidates(v4l2::read_modes(fd_));
    }

    Status configure(const CameraCandidate& c) override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = c.width;
        format.fmt.pix.height = c.height;
        format.fmt.pix.pixelformat = c.fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) {
            return Err(Error::from_errno("Failed to set the camera format", errno));
        }
        if (format.fmt.pix.pixelformat != c.fourcc || format.fmt.pix.width != c.width ||
            format.fmt.pix.height != c.height) {
            return Err("The camera refused the format " + display_text(c));
        }
        stride_ = format.fmt.pix.bytesperline;
        if (c.frame_rate > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1000;
            parm.parm.capture.timeperframe.denominator =
                static_cast<std::uint32_t>(std::lround(c.frame_rate * 1000));
            (void)xioctl(fd_, VIDIOC_S_PARM, &parm);
        }
        return {};
    }

    Status start() override {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0) {
            return Err(Error::from_errno("Failed to request camera buffers", errno));
        }
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
                return Err(Error::from_errno("Failed to query a camera buffer", errno));
            }
            void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED)
                return Err(Error::from_errno("Failed to map a camera buffer", errno));
            buffers_.emplace_back(p, b.length);
            if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
                return Err(Error::from_errno("Failed to queue a camera buffer", errno));
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
            return Err(Error::from_errno("Failed to start the camera stream", errno));
        }
        streaming_ = true;
        return {};
    }

    Result<std::optional<CameraFrame>> next_frame(std::chrono::milliseconds timeout) override {
        if (queued_back_ >= 0) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = static_cast<std::uint32_t>(queued_back_);
            if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
                return Err(Error::from_errno("Failed to queue a camera buffer", errno));
            }
            queued_back_ = -1;
        }
        pollfd p{fd_, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0) {
            if (errno == EINTR) return std::optional<CameraFrame>();
            return Err(Error::from_errno("Failed to wait for a camera frame", errno));
        }
        if (n == 0) return std::optional<CameraFrame>();
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Err("The camera stream ended");
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
            if (errno == EAGAIN) return std::optional<CameraFrame>();
            return Err(Error::from_errno("Failed to dequeue a camera frame", errno));
        }
        queued_back_ = static_cast<int>(b.index);
        if (b.flags & V4L2_BUF_FLAG_ERROR) return Err("The camera delivered an error buffer");
        CameraFrame frame;
        frame.data = static_cast<const std::byte*>(buffers_[b.index].first);
        frame.size = b.bytesused;
        frame.stride = stride_;
        if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
            frame.time_ns = std::int64_t(b.timestamp.tv_sec) * 1'000'000'000 +
                            std::int64_t(b.timestamp.tv_usec) * 1000;
        }
        return std::optional<CameraFrame>(frame);
    }

private:
    int fd_;
    std::uint32_t stride_ = 0;
    bool streaming_ = false;
    int queued_back_ = -1;
    std::vector<std::pair<void*, std::size_t>> buffers_;
};

}  // namespace

Result<std::unique_ptr<CameraDevice>> open_v4l2_camera(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err(Error::from_errno("Failed to open camera " + path, errno));
    return std::unique_ptr<CameraDevice>(std::make_unique<V4l2Camera>(fd));
}

}  // namespace velmora::capture
