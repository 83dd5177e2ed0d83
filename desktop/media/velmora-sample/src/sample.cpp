#include "velmora/sample/sample.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::sample {

std::string_view video_sample_format_name(VideoSampleFormat format) {
    return video_sample_format_tag(format);
}

std::uint32_t channel_count(const AudioSampleChannelLayout& layout) {
    switch (layout.kind()) {
        case AudioSampleChannelLayout::Kind::Mono:
            return 1;
        case AudioSampleChannelLayout::Kind::Stereo:
            return 2;
        case AudioSampleChannelLayout::Kind::Custom:
            return layout.as_custom();
    }
    return 0;
}

std::string channel_layout_text(const AudioSampleChannelLayout& layout) {
    switch (layout.kind()) {
        case AudioSampleChannelLayout::Kind::Mono:
            return "Mono";
        case AudioSampleChannelLayout::Kind::Stereo:
            return "Stereo";
        case AudioSampleChannelLayout::Kind::Custom:
            return "Custom(" + std::to_string(layout.as_custom()) + ")";
    }
    return "?";
}

std::string VideoSample::describe_text() const {
    auto handle = data();
    auto view = handle->view();
    std::string line =
        "VideoSample: width=" + std::to_string(width()) + ", height=" + std::to_string(height()) +
        ", time=" + time::debug_string(time()) +
        ", format=" + std::string(video_sample_format_name(view->format())) + ", planes=[";
    bool first = true;
    for (const auto& plane : view->planes()) {
        if (!first) line += ", ";
        first = false;
        line += "VideoSamplePlane { data.len(): " + std::to_string(plane.data.size()) +
                ", bytes_per_row: " + std::to_string(plane.bytes_per_row) + " }";
    }
    line += "]";
    return line;
}

void VideoSample::describe() const {
    std::string line = describe_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

float peak_of(std::span<const float> values) {
    float peak = 0.0f;
    for (float x : values) {
        float a = std::fabs(x);
        if (a > peak) peak = a;  // false for NaN
    }
    return peak;
}

float AudioSample::peak() const {
    auto handle = data();
    return peak_of(handle->values());
}

}  // namespace velmora::sample
