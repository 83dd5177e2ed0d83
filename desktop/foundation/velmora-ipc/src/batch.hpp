#pragma once

#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::ipc::detail {

// A writer sends what is queued together: one write for a burst of envelopes.
inline constexpr std::size_t kBatchBytes = 256 * 1024;

inline void append_frame(FrameBuffer& buffer, const IpcMainFrame& frame) {
    buffer.begin_frame();
    serialize_ipc_main_frame(frame, buffer.body());
    buffer.end_frame();
}

inline void append_frame(FrameBuffer& buffer, const IpcServiceFrame& frame) {
    buffer.begin_frame();
    serialize_ipc_service_frame(frame, buffer.body());
    buffer.end_frame();
}

// Appends envelopes that are already queued, up to the batch size; returns how many.
template <typename T>
std::size_t append_queued(FrameBuffer& buffer, runtime::Receiver<T>& queue) {
    std::size_t count = 0;
    while (buffer.size() < kBatchBytes) {
        auto more = queue.try_recv();
        if (!more) break;
        append_frame(buffer, *more);
        ++count;
    }
    return count;
}

}  // namespace velmora::ipc::detail
