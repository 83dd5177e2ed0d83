#include <cstring>

#include "velmora/sample/sample.hpp"

namespace velmora::sample {
namespace {

// A frame whose planes lie in one pool buffer; the buffer goes back to its pool with the
// sample's last reference.
class SharedVideoSample final : public VideoSample {
public:
    SharedVideoSample(std::vector<VideoSamplePacketSharedDataPlane> planes,
                      shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                      std::uint32_t height, VideoSampleFormat format)
        : planes_(std::move(planes)),
          buffer_(std::move(buffer)),
          time_(time),
          width_(width),
          height_(height),
          format_(format) {}

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    std::unique_ptr<VideoSampleData> data() const override { return std::make_unique<Data>(*this); }

private:
    class View final : public VideoSampleView {
    public:
        explicit View(const SharedVideoSample& s) : s_(s) {}
        VideoSampleFormat format() const override { return s_.format_; }
        std::vector<VideoSamplePlane> planes() const override {
            auto payload = shared_pool::get_shared_buffer_bytes(s_.buffer_);
            std::vector<VideoSamplePlane> out;
            out.reserve(s_.planes_.size());
            for (const auto& p : s_.planes_) {
                out.push_back({payload.subspan(p.offset, p.size), p.bytes_per_row});
            }
            return out;
        }

    private:
        const SharedVideoSample& s_;
    };

    class Data final : public VideoSampleData {
    public:
        explicit Data(const SharedVideoSample& s) : s_(s) {}
        std::unique_ptr<VideoSampleView> view() const override {
            return std::make_unique<View>(s_);
        }
        std::optional<SharedVideoSampleData> shared() const override {
            return SharedVideoSampleData{s_.format_, s_.buffer_.buffer_ref(), s_.planes_};
        }

    private:
        const SharedVideoSample& s_;
    };

    std::vector<VideoSamplePacketSharedDataPlane> planes_;
    shared_pool::SharedBuffer buffer_;
    Time time_;
    std::uint32_t width_;
    std::uint32_t height_;
    VideoSampleFormat format_;
};

}  // namespace

Result<VideoSamplePtr> share_video_sample(VideoSamplePtr sample,
                                          const shared_pool::ProducerPool& pool) {
    VideoSampleFormat format;
    std::vector<VideoSamplePacketSharedDataPlane> records;
    std::optional<shared_pool::SharedBuffer> buffer;
    {
        auto handle = sample->data();
        if (handle->shared()) return sample;
        auto view = handle->view();
        format = view->format();
        auto planes = view->planes();
        std::uint64_t total = 0;
        for (const auto& plane : planes) total += plane.data.size();
        auto allocated = shared_pool::allocate_shared_buffer(pool, total);
        if (!allocated) return Err(std::move(allocated).error());
        buffer.emplace(std::move(allocated).value());
        auto payload = shared_pool::get_shared_buffer_bytes_mut(*buffer);
        std::uint64_t offset = 0;
        records.reserve(planes.size());
        for (const auto& plane : planes) {
            if (!plane.data.empty()) {
                std::memcpy(payload.data() + offset, plane.data.data(), plane.data.size());
            }
            records.push_back({static_cast<std::uint32_t>(offset),
                               static_cast<std::uint32_t>(plane.data.size()), plane.bytes_per_row});
            offset += plane.data.size();
        }
    }
    return make_shared_video_sample(std::move(records), std::move(*buffer), sample->time(),
                                    sample->width(), sample->height(), format);
}

VideoSamplePtr make_shared_video_sample(std::vector<VideoSamplePacketSharedDataPlane> planes,
                                        shared_pool::SharedBuffer buffer, Time time,
                                        std::uint32_t width, std::uint32_t height,
                                        VideoSampleFormat format) {
    return std::make_shared<SharedVideoSample>(std::move(planes), std::move(buffer), time, width,
                                               height, format);
}

}  // namespace velmora::sample
