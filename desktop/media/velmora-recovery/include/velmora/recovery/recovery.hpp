#pragma once

// Saving a recording that ended without its trailer: its packets are copied, without decoding,
// into a new file that is finished properly.

#include <filesystem>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/runtime/broadcast.hpp"

namespace velmora::recovery {

struct RecoveryRequest {
    // A single-stream recording: video in "mp4" or "mov", audio in "wav" (exact extension).
    std::filesystem::path input_path{};
    // The new file; its name selects the container.
    std::filesystem::path output_path{};
    // Fractions of the work done, at most one per half second, only when the stream tells its
    // duration; a send without receivers is ignored.
    std::optional<runtime::BroadcastSender<float>> progress{};
};

// The duration of what was saved, in seconds: the start of the last packet plus the average
// spacing of the packets from 0 (0 when no packet was saved). Checks of the input come before
// the output file is created.
Result<double> recover_recording(RecoveryRequest request);

}  // namespace velmora::recovery
