#include <algorithm>

#include "velmora/capture/camera.hpp"

namespace velmora::capture {
namespace {

// Draws a pattern that moves one step per frame: luma (and blue) follow the column plus the
// frame number, BGRA's blue byte is the row number (so a flipped copy shows), chroma is grey.
class SyntheticCamera final : public CameraDevice {
public:
    explicit SyntheticCamera(SyntheticCameraOptions options) : o_(std::move(options)) {
        clock_ = o_.clock ? o_.clock : &runtime::steady_clock();
    }

    Result<std::vector<CameraCandidate>> modes() override { return o_.modes; }

    Status configure(const CameraCandidate& c) override {
        bool drawable = c.fourcc == kFourccNV12 || c.fourcc == kFourccYUYV ||
                        c.fourcc == kFourccXR24 || c.fourcc == kFourccAR24;
        if (!drawable) return Err("The synthetic camera cannot draw " + fourcc_text(c.fourcc));
        c_ = c;
        std::size_t w = c.width, h = c.height;
        std::size_t size = c.fourcc == kFourccNV12   ? w * h * 3 / 2
                           : c.fourcc == kFourccYUYV ? w * h * 2
                                                     : w * h * 4;
        frame_.assign(size, std::byte{0});
        return {};
    }

    Status start() override {
        next_ = clock_->now();
        return {};
    }

    Result<std::optional<CameraFrame>> next_frame(std::chrono::milliseconds timeout) override {
        if (o_.fail_after && n_ >= *o_.fail_after) return Err("No such device");
        auto now = clock_->now();
        if (next_ - now > timeout) {
            runtime::sleep_until(now + timeout, *clock_).wait();
            return std::optional<CameraFrame>();
        }
        runtime::sleep_until(next_, *clock_).wait();
        float rate = c_.frame_rate > 0 ? c_.frame_rate : 30.0f;
        next_ += std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
        draw();
        ++n_;
        CameraFrame frame;
        frame.data = frame_.data();
        frame.size = frame_.size() - std::min(o_.short_by, frame_.size());
        std::int64_t w = c_.width;
        frame.stride = c_.fourcc == kFourccNV12 ? w : c_.fourcc == kFourccYUYV ? w * 2 : w * 4;
        if (o_.bottom_up && frame.stride == w * 4) frame.stride = -frame.stride;
        return std::optional<CameraFrame>(frame);
    }

private:
    void draw() {
        std::size_t w = c_.width, h = c_.height;
        auto* p = reinterpret_cast<std::uint8_t*>(frame_.data());
        auto luma = [&](std::size_t x) { return static_cast<std::uint8_t>(x + n_); };
        if (c_.fourcc == kFourccNV12) {
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) p[y * w + x] = luma(x);
            std::fill(p + w * h, p + w * h * 3 / 2, 128);
        } else if (c_.fourcc == kFourccYUYV) {
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    p[(y * w + x) * 2] = luma(x);
                    p[(y * w + x) * 2 + 1] = 128;
                }
            }
        } else {
            for (std::size_t y = 0; y < h; ++y) {
                // Memory row y holds picture row h - 1 - y when the frame is bottom-up.
                std::size_t row = o_.bottom_up ? h - 1 - y : y;
                for (std::size_t x = 0; x < w; ++x) {
                    std::uint8_t* px = p + (y * w + x) * 4;
                    px[0] = static_cast<std::uint8_t>(row);
                    px[1] = luma(x);
                    px[2] = 0x80;
                    px[3] = 0xff;
                }
            }
        }
    }

    SyntheticCameraOptions o_;
    runtime::Clock* clock_;
    CameraCandidate c_;
    std::vector<std::byte> frame_;
    runtime::TimePoint next_{};
    std::size_t n_ = 0;
};

}  // namespace

std::unique_ptr<CameraDevice> make_synthetic_camera(SyntheticCameraOptions options) {
    return std::make_unique<SyntheticCamera>(std::move(options));
}

std::vector<CameraCandidate> camera_candidates(const std::vector<CameraMode>& modes) {
    std::vector<CameraCandidate> out;
    for (const auto& m : modes) {
        if (m.interval_numerator == 0 || m.interval_denominator == 0) continue;
        float rate = float(m.interval_denominator) / float(m.interval_numerator);
        out.push_back({m.pixel_format, m.width, m.height, rate, true, {}});
    }
    return out;
}

}  // namespace velmora::capture
