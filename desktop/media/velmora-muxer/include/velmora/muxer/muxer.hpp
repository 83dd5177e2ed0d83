#pragma once

// One audio recording, one video recording, or one of each, decoded from their start offsets
// and written into a single new file in time order.

#include <filesystem>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/runtime/broadcast.hpp"

namespace velmora::muxer {

struct MuxerInput {
    std::filesystem::path path;
    // Seconds into the input at which the output begins; not negative.
    double start_offset = 0;
};

struct MuxerOptions {
    std::filesystem::path output_path{};
    std::optional<MuxerInput> audio{};
    std::optional<MuxerInput> video{};
    // Fractions of the work done, about twice a second; the muxer drops it when it returns.
    std::optional<runtime::BroadcastSender<float>> progress{};
    encode::VideoEncoderKind preferred_video_encoder = encode::VideoEncoderKind::Hardware;
};

// Blocks until the output is complete; the first error ends the job. A progress channel left
// without receivers stops it with "channel closed".
Status mux(MuxerOptions options);

// A path in quoted form (backslashes and quotes escaped), as the muxer's log lines show it.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace velmora::muxer
