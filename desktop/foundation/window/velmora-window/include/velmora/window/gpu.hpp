#pragma once

// The context of the native video views: one per window manager, shared by every window's
// surface. It keeps, per channel, the pixels of the channel's latest frame (one buffer set per
// format and size, reused) and which surfaces show the channel, so that a frame is copied once
// for all windows and not at all when no window shows it. Views are drawn on the CPU (see
// surface.hpp); everything here runs on the loop thread.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::window {

// Frames larger than this (or with longer rows) are refused.
inline constexpr std::uint32_t kMaxFrameDimension = 100000;

// The pixels of a channel's latest frame. BGRA and RGBA: `primary` holds width x height pixels
// of 4 bytes and `secondary` is unused. NV12: `primary` is the luma plane (width x height
// bytes) and `secondary` the interleaved chroma plane of width/2 x height/2 pairs (integer
// halves).
struct ChannelTextures {
    std::vector<std::uint8_t> primary;
    std::vector<std::uint8_t> secondary;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    sample::VideoSampleFormat format = sample::VideoSampleFormat::RGBA;
};

class GpuContext {
public:
    // Which surfaces show each channel; an entry exists only while its set is not empty.
    const std::map<std::string, std::set<std::uint64_t>>& channel_surfaces() const {
        return channel_surfaces_;
    }
    // The buffers of channels that are shown and got a frame since.
    const std::map<std::string, ChannelTextures>& channel_textures() const {
        return channel_textures_;
    }
    std::uint64_t take_surface_id() { return next_surface_id_++; }

private:
    friend void set_surface_channels(GpuContext&, std::uint64_t, const std::vector<std::string>&);
    friend Status push_channel_data(GpuContext&, const std::string&, const sample::VideoSample&);

    std::map<std::string, std::set<std::uint64_t>> channel_surfaces_;
    std::map<std::string, ChannelTextures> channel_textures_;
    std::uint64_t next_surface_id_ = 0;
};

std::shared_ptr<GpuContext> create_gpu_context();

// Records that surface `surface_id` shows exactly `names`; channels no surface shows any more
// lose their buffers.
void set_surface_channels(GpuContext& context, std::uint64_t surface_id,
                          const std::vector<std::string>& names);

// Copies a frame into its channel's buffers (made anew when the format or size changed).
// A channel no surface shows is skipped. A frame that is too large, empty, or whose planes are
// missing, too short or narrower than the frame fails with one error and changes nothing.
Status push_channel_data(GpuContext& context, const std::string& channel,
                         const sample::VideoSample& frame);

}  // namespace velmora::window
