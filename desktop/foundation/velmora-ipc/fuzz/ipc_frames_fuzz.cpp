// Any bytes on an IPC socket (a peer that is not ours, or one that went wrong) read as frames and
// envelopes, or end in an error: never a crash, and the reader reserves memory only for bytes
// that arrived, whatever a header announces. The first byte picks the reading end and how the
// stream is cut into reads (a frame split over many reads is joined). Every body is read as a
// service envelope, a main envelope and a second launch's message; what reads writes again and
// reads back equal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/frame.hpp"

using namespace velmora::ipc;

namespace {

void check_body(std::string_view text) {
    if (auto service = parse_ipc_service_frame(text); service.ok()) {
        std::string out;
        serialize_ipc_service_frame(*service, out);
        auto again = parse_ipc_service_frame(out);
        if (!again.ok() || !(*again == *service)) __builtin_trap();
        (void)ipc_service_frame_name(*service);
        // The same envelope over the frame body it came in.
        auto kept = parse_ipc_service_frame(FrameBody(text));
        if (!kept.ok() || !(*kept == *service)) __builtin_trap();
    }
    if (auto main = parse_ipc_main_frame(text); main.ok()) {
        std::string out;
        serialize_ipc_main_frame(*main, out);
        auto again = parse_ipc_main_frame(out);
        if (!again.ok() || !(*again == *main)) __builtin_trap();
        (void)ipc_main_frame_name(*main);
        FrameBuffer frames;
        append_frame(frames, *main);
        if (frames.size() != out.size() + kFrameHeaderSize) __builtin_trap();
    }
    if (auto external = external_message_from_json(text); external.ok()) {
        auto out = external_message_to_json(*external);
        if (!out.ok()) __builtin_trap();
        auto again = external_message_from_json(*out);
        if (!again.ok() || !(*again == *external)) __builtin_trap();
        (void)describe_external_message(*external);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const FrameSide side = data[0] & 0x80 ? FrameSide::Client : FrameSide::Main;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        FrameReader reader(side);
        std::size_t fed = 0;
        for (;;) {
            auto frame = reader.poll();
            if (!frame.ok()) break;
            if (*frame) {
                check_body((*frame)->view());
                continue;
            }
            if (fed == stream.size()) break;
            auto [at, room] = reader.prepare();
            const std::size_t n = std::min({room, step, stream.size() - fed});
            if (n == 0) __builtin_trap();
            std::memcpy(at, stream.data() + fed, n);
            reader.commit(n);
            fed += n;
            // Memory follows the bytes that came, not the lengths they announce: beyond them,
            // at most the read buffer and the first reservation of a large body (16 MB).
            if (reader.capacity() > 2 * fed + (17u << 20)) __builtin_trap();
        }
    }
    // The whole input as one body too.
    check_body(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
