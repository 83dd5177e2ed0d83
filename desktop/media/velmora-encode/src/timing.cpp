#include "velmora/encode/timing.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace velmora::encode {

std::int64_t video_encoder_pts(std::int64_t diff, std::int32_t timescale) {
    return av_rescale_q(diff, AVRational{1, timescale}, AVRational{1, kVideoTicksPerSecond});
}

VideoPtsRule::Outcome VideoPtsRule::next(std::int64_t pts) {
    Outcome out;
    if (pts > last_pts_) {
        compensating_ = false;
    } else if (compensating_) {
        ++skipped_;
        return out;
    } else {
        compensating_ = true;
        ++compensated_;
        pts = last_pts_ + 1;
        out.compensated = true;
    }
    last_pts_ = pts;
    out.pts = pts;
    return out;
}

AudioPtsRule::Outcome AudioPtsRule::next(std::int64_t pts) {
    Outcome out;
    if (last_pts_ >= pts) {
        pts = last_pts_ + 1;
        out.fixed = true;
    }
    last_pts_ = pts;
    out.pts = pts;
    return out;
}

}  // namespace velmora::encode
