#include "velmora/sample/packets.hpp"

#include <cstring>
#include <string>

#include "velmora/log/log.hpp"

namespace velmora::sample {
namespace {

constexpr const char* kLogTarget = "velmora_sample::packets";

void warn_owned() {
    log::warn(kLogTarget, "Using inefficient owned data deserialization");
}

Result<shared_pool::SharedBufferView> open_view(const shared_pool::ConsumerPool& pool,
                                                const shared_pool::SharedBufferRef& ref) {
    auto opened = shared_pool::open_shared_buffer_view(pool, ref);
    if (!opened) return Err(std::move(opened).error());
    if (!opened->has_value()) return Err("Shared buffer not found");
    return std::move(**opened);
}

// The rows of each plane of a format: how many there are and how many bytes each holds.
struct PlaneRows {
    std::uint64_t rows;
    std::uint64_t row_bytes;
};
std::vector<PlaneRows> plane_rows(VideoSampleFormat format, std::uint32_t width,
                                  std::uint32_t height) {
    const std::uint64_t w = width, h = height;
    if (format == VideoSampleFormat::NV12) return {{h, w}, {(h + 1) / 2, 2 * ((w + 1) / 2)}};
    return {{h, 4 * w}};
}

// A packet comes from another process: each plane must hold every row it claims, since the
// encoder reads `rows` rows `bytes_per_row` apart.
Status check_planes(VideoSampleFormat format, std::uint32_t width, std::uint32_t height,
                    const std::vector<VideoSamplePlane>& planes) {
    const auto expected = plane_rows(format, width, height);
    const std::string frame = std::to_string(width) + "x" + std::to_string(height) + " " +
                              std::string(video_sample_format_name(format));
    if (planes.size() != expected.size()) {
        return Err("A " + frame + " frame has " + std::to_string(expected.size()) +
                   " planes, not " + std::to_string(planes.size()));
    }
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const auto [rows, row_bytes] = expected[i];
        const std::uint64_t stride = planes[i].bytes_per_row;
        const std::uint64_t size = planes[i].data.size();
        if (rows == 0) continue;
        if (stride < row_bytes) {
            return Err("Plane " + std::to_string(i) + " of a " + frame + " frame has rows of " +
                       std::to_string(stride) + " bytes, fewer than " + std::to_string(row_bytes));
        }
        const std::uint64_t needed = stride * (rows - 1) + row_bytes;
        if (size < needed) {
            return Err("Plane " + std::to_string(i) + " of a " + frame + " frame holds " +
                       std::to_string(size) + " bytes, fewer than its rows need (" +
                       std::to_string(needed) + ")");
        }
    }
    return {};
}

// A frame received as a packet, over the shared buffer it names or over its own bytes.
class PacketVideoSample final : public VideoSample {
public:
    PacketVideoSample(VideoSamplePacket packet, std::optional<shared_pool::SharedBufferView> view,
                      std::vector<VideoSamplePlane> planes)
        : packet_(std::move(packet)), view_(std::move(view)), planes_(std::move(planes)) {
        if (view_) return;
        // Owned bytes live inside this sample's packet.
        for (const auto& plane : packet_.data.as_owned().planes) {
            planes_.push_back({std::as_bytes(std::span(plane.data)), plane.bytes_per_row});
        }
    }

    std::uint32_t width() const override { return packet_.width; }
    std::uint32_t height() const override { return packet_.height; }
    Time time() const override { return packet_.time; }
    std::unique_ptr<VideoSampleData> data() const override { return std::make_unique<Data>(*this); }

private:
    VideoSampleFormat format() const {
        return packet_.data.is_shared() ? packet_.data.as_shared().format
                                        : packet_.data.as_owned().format;
    }

    struct View final : VideoSampleView {
        explicit View(const PacketVideoSample& s) : s(s) {}
        VideoSampleFormat format() const override { return s.format(); }
        std::vector<VideoSamplePlane> planes() const override { return s.planes_; }
        const PacketVideoSample& s;
    };
    struct Data final : VideoSampleData {
        explicit Data(const PacketVideoSample& s) : s(s) {}
        std::unique_ptr<VideoSampleView> view() const override { return std::make_unique<View>(s); }
        std::optional<SharedVideoSampleData> shared() const override {
            if (!s.view_) return std::nullopt;
            const auto& shared = s.packet_.data.as_shared();
            return SharedVideoSampleData{shared.format, s.view_->buffer_ref(), shared.planes};
        }
        const PacketVideoSample& s;
    };

    VideoSamplePacket packet_;
    std::optional<shared_pool::SharedBufferView> view_;
    // The plane ranges, checked once when the sample is made.
    std::vector<VideoSamplePlane> planes_;
};

class PacketAudioSample final : public AudioSample {
public:
    PacketAudioSample(AudioSamplePacket packet, std::optional<shared_pool::SharedBufferView> view)
        : packet_(std::move(packet)), view_(std::move(view)) {}

    AudioSampleFormat format() const override { return packet_.format; }
    std::uint32_t sample_rate() const override { return packet_.sample_rate; }
    AudioSampleChannelLayout channel_layout() const override { return packet_.channel_layout; }
    Time time() const override { return packet_.time; }
    std::uint64_t samples() const override { return packet_.samples; }
    std::unique_ptr<AudioSampleData> data() const override { return std::make_unique<Data>(*this); }

private:
    struct Data final : AudioSampleData {
        explicit Data(const PacketAudioSample& s) : s(s) {}
        std::span<const float> values() const override {
            if (s.view_) {
                auto payload = s.view_->payload();
                // The pool maps sections page-aligned and the payload follows a 4-byte header,
                // so the floats are aligned.
                return {reinterpret_cast<const float*>(payload.data()), payload.size() / 4};
            }
            return s.packet_.data.as_owned();
        }
        const shared_pool::SharedBufferView* shared_view() const override {
            return s.view_ ? &*s.view_ : nullptr;
        }
        const PacketAudioSample& s;
    };

    AudioSamplePacket packet_;
    std::optional<shared_pool::SharedBufferView> view_;
};

}  // namespace

VideoSamplePacket video_sample_to_packet(const VideoSample& sample) {
    VideoSamplePacket packet;
    {
        auto handle = sample.data();
        if (auto shared = handle->shared()) {
            packet.data = VideoSamplePacketData::make_shared(
                {shared->format, std::move(shared->shared_ref), std::move(shared->planes)});
        } else {
            auto view = handle->view();
            VideoSamplePacketData::Owned owned;
            owned.format = view->format();
            for (const auto& plane : view->planes()) {
                VideoSamplePacketOwnedDataPlane copy;
                copy.data.resize(plane.data.size());
                if (!plane.data.empty()) {
                    std::memcpy(copy.data.data(), plane.data.data(), plane.data.size());
                }
                copy.bytes_per_row = plane.bytes_per_row;
                owned.planes.push_back(std::move(copy));
            }
            packet.data = VideoSamplePacketData::make_owned(std::move(owned));
        }
    }
    packet.width = sample.width();
    packet.height = sample.height();
    packet.time = sample.time();
    return packet;
}

AudioSamplePacket audio_sample_to_packet(const AudioSample& sample) {
    AudioSamplePacket packet;
    {
        auto handle = sample.data();
        if (const auto* view = handle->shared_view()) {
            packet.data = AudioSamplePacketData::make_shared(view->buffer_ref());
        } else {
            auto values = handle->values();
            packet.data = AudioSamplePacketData::make_owned({values.begin(), values.end()});
        }
    }
    packet.sample_rate = sample.sample_rate();
    packet.channel_layout = sample.channel_layout();
    packet.format = sample.format();
    packet.time = sample.time();
    packet.samples = sample.samples();
    return packet;
}

Result<VideoSamplePtr> video_sample_from_packet(VideoSamplePacket packet,
                                                shared_pool::ConsumerPool pool) {
    std::vector<VideoSamplePlane> planes;
    if (packet.data.is_shared()) {
        const auto& shared = packet.data.as_shared();
        auto view = TRY(open_view(pool, shared.shared_ref));
        // The planes come from another process: each must lie inside the payload.
        for (const auto& plane : shared.planes) {
            auto range = shared_pool::shared_buffer_view_range(view, plane.offset, plane.size);
            if (!range) return Err("Shared plane out of range");
            planes.push_back({*range, plane.bytes_per_row});
        }
        TRY(check_planes(shared.format, packet.width, packet.height, planes));
        return VideoSamplePtr(std::make_shared<PacketVideoSample>(
            std::move(packet), std::move(view), std::move(planes)));
    }
    const auto& owned = packet.data.as_owned();
    for (const auto& plane : owned.planes) {
        planes.push_back({std::as_bytes(std::span(plane.data)), plane.bytes_per_row});
    }
    TRY(check_planes(owned.format, packet.width, packet.height, planes));
    planes.clear();
    warn_owned();
    return VideoSamplePtr(
        std::make_shared<PacketVideoSample>(std::move(packet), std::nullopt, std::move(planes)));
}

Result<AudioSamplePtr> audio_sample_from_packet(AudioSamplePacket packet,
                                                shared_pool::ConsumerPool pool) {
    if (packet.data.is_shared()) {
        auto view = TRY(open_view(pool, packet.data.as_shared()));
        return AudioSamplePtr(
            std::make_shared<PacketAudioSample>(std::move(packet), std::move(view)));
    }
    warn_owned();
    return AudioSamplePtr(std::make_shared<PacketAudioSample>(std::move(packet), std::nullopt));
}

}  // namespace velmora::sample
