#pragma once

#include <vector>

#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::ipc::detail {

// A writer sends what is queued together: one write for a burst of envelopes.
inline constexpr std::size_t kBatchBytes = 256 * 1024;

// Turns `batch` (the envelope the writer received) and the envelopes already queued behind it,
// up to the batch size, into frames in `buffer`. Large messages are written from the envelopes
// themselves: `batch` keeps them until the buffer is written.
template <typename T>
void gather_batch(std::vector<T>& batch, runtime::Receiver<T>& queue, FrameBuffer& buffer) {
    // An envelope's frame is its message and a few bytes around it.
    constexpr std::size_t kAround = 16;
    std::size_t bytes = 0;
    for (const T& frame : batch) bytes += frame.json().size() + kAround;
    while (bytes < kBatchBytes) {
        auto more = queue.try_recv();
        if (!more) break;
        bytes += more->json().size() + kAround;
        batch.push_back(std::move(*more));
    }
    // Only once `batch` is complete: its elements no longer move.
    for (const T& frame : batch) append_frame(buffer, frame);
}

}  // namespace velmora::ipc::detail
