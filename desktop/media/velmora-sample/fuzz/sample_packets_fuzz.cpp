// A sample packet comes from another process as JSON: any text reads as a video or an audio
// packet and makes a sample, or is refused: never a crash. A sample made from a packet holds
// every row its format and size claim inside its planes (the encoder reads them all), its
// planes lie inside the shared buffer they name, and it crosses again as the same packet.
// Packets whose shared reference names the scope "pool" are pointed at a real pool buffer of
// this process, so the shared path is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/reader.hpp"
#include "velmora/sample/packets.hpp"
#include "velmora/shared_pool/producer.hpp"

using namespace velmora;
using namespace velmora::sample;

namespace {

struct Pools {
    shared_pool::ProducerPool producer;
    shared_pool::ConsumerPool consumer;
    std::vector<shared_pool::SharedBuffer> buffers;
};

// Buffers of 64, 192 and 4096 bytes (index 0 of their size class), filled with a pattern. The
// pool ends at exit, removing its sections.
Pools& pools() {
    static Pools made = [] {
        auto options = shared_pool::default_producer_pool_options();
        options.scope = "fuzz";
        auto producer =
            shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev, options);
        if (!producer) std::abort();
        Pools p{
            *producer, shared_pool::create_consumer_pool(execution_scope::ExecutionScope::Dev), {}};
        for (std::uint64_t size : {64u, 192u, 4096u}) {
            auto buffer = shared_pool::allocate_shared_buffer(p.producer, size);
            if (!buffer) std::abort();
            auto bytes = buffer->bytes_mut();
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 7);
            p.buffers.push_back(std::move(*buffer));
        }
        return p;
    }();
    return made;
}

void aim(shared_pool::SharedBufferRef& ref) {
    if (ref.scope == "pool") ref.scope = pools().producer.scope();
}

struct Rows {
    std::uint64_t rows, row_bytes;
};
std::vector<Rows> rows_of(VideoSampleFormat format, std::uint64_t w, std::uint64_t h) {
    if (format == VideoSampleFormat::NV12) return {{h, w}, {(h + 1) / 2, 2 * ((w + 1) / 2)}};
    return {{h, 4 * w}};
}

volatile unsigned sink;

void check_video(const VideoSample& sample) {
    auto data = sample.data();
    auto view = data->view();
    const auto planes = view->planes();
    const auto expected = rows_of(view->format(), sample.width(), sample.height());
    if (planes.size() != expected.size()) __builtin_trap();
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const auto [rows, row_bytes] = expected[i];
        if (rows == 0) continue;
        const std::uint64_t stride = planes[i].bytes_per_row;
        if (stride < row_bytes) __builtin_trap();
        if (stride * (rows - 1) + row_bytes > planes[i].data.size()) __builtin_trap();
        // Read what an encoder reads: the first and last byte of every row, for a bounded
        // number of rows.
        unsigned sum = 0;
        for (std::uint64_t r = 0; r < rows && r < 64; ++r) {
            if (row_bytes == 0) break;
            sum += unsigned(planes[i].data[r * stride]);
            sum += unsigned(planes[i].data[r * stride + row_bytes - 1]);
        }
        sink = sum;
    }
    if (auto shared = data->shared()) {
        // Its planes lie inside the buffer it names.
        for (const auto& plane : shared->planes) {
            if (std::uint64_t{plane.offset} + plane.size > shared->shared_ref.size)
                __builtin_trap();
        }
    }
    (void)sample.describe_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Error error;
    VideoSamplePacket video;
    if (json::read_text(text, video, error)) {
        if (video.data.is_shared()) aim(video.data.as_shared().shared_ref);
        if (auto sample = video_sample_from_packet(video, pools().consumer); sample.ok()) {
            check_video(**sample);
            // Sent on, it comes back the same (a consumer holds one view of a buffer at a
            // time, so the first sample goes before the second is made).
            auto packet = video_sample_to_packet(**sample);
            const std::string text = (*sample)->describe_text();
            sample->reset();
            auto again = video_sample_from_packet(packet, pools().consumer);
            if (!again.ok() || (*again)->describe_text() != text) __builtin_trap();
        }
    }
    AudioSamplePacket audio;
    if (json::read_text(text, audio, error)) {
        if (audio.data.is_shared()) aim(audio.data.as_shared());
        if (auto sample = audio_sample_from_packet(audio, pools().consumer); sample.ok()) {
            auto values = (*sample)->data()->values();
            float sum = 0;
            for (float v : values) sum += v;
            sink = unsigned(values.size()) + (sum > 0);
            auto packet = audio_sample_to_packet(**sample);
            sample->reset();
            if (!audio_sample_from_packet(packet, pools().consumer).ok()) __builtin_trap();
        }
    }
    return 0;
}
