#pragma once

// The rules that keep presentation times increasing inside an output file.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::encode {

// Video frames are timed in ticks of 1/120 s: `diff` ticks of 1/timescale rescaled to the
// nearest tick (halves away from zero).
inline constexpr int kVideoTicksPerSecond = 120;
std::int64_t video_encoder_pts(std::int64_t diff, std::int32_t timescale);

// Video: a time that does not exceed the last one is raised to last + 1 once ("compensated");
// while compensating, every further such frame is dropped ("skipped") until a frame's own time
// passes the last one.
class VideoPtsRule {
public:
    struct Outcome {
        std::optional<std::int64_t> pts;  // absent: drop the frame
        bool compensated = false;
    };
    Outcome next(std::int64_t pts);

    std::int64_t last_pts() const { return last_pts_; }
    std::uint64_t skipped_frames() const { return skipped_; }
    std::uint64_t compensated_frames() const { return compensated_; }

private:
    std::int64_t last_pts_ = -1;
    bool compensating_ = false;
    std::uint64_t skipped_ = 0;
    std::uint64_t compensated_ = 0;
};

// Audio: a time not above the last one becomes last + 1 (with a warning each time).
class AudioPtsRule {
public:
    struct Outcome {
        std::int64_t pts = 0;
        bool fixed = false;
    };
    Outcome next(std::int64_t pts);

private:
    std::int64_t last_pts_ = -1;
};

}  // namespace velmora::encode
